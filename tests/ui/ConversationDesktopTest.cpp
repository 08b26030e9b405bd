// The island panel's conversation and composer on the real X server under openbox, on a
// 1512 x 982 screen, over a fake companion on the real clock, with another application (a real
// process) holding the keyboard: a click on the composer lends the island the keyboard, real key
// presses type and send, and the keyboard goes back to the application; holding the real
// hold-to-talk shortcut ends typing without sending; a long typed draft shows whole lines from
// their first letter; streamed text keeps the last row at the bottom. Screenshots of the conversation, the empty state and both editors go to
// test-artifacts/ in the build folder.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QWindow>

#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "support/X11TestScreen.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "platform/display/X11ModifierMonitor.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "ui/island/KestrinComposer.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Role = ConversationEntry::Role;
using test::clickAt;
using test::grabRoot;
using test::wait;
using test::xdotool;

void save(const QImage& image, const QString& name) {
  test::saveArtifact(image, QStringLiteral("test-artifacts"), name);
}
QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
const QRect kShot(506, 0, 500, 300);

// The other application: a real process whose window has the keyboard and records every key.
class Helper {
 public:
  Helper() {
    keysFile_ = dir_.filePath(QStringLiteral("keys"));
    qputenv("KESTRIN_FOREGROUND_KEYS_FILE", keysFile_.toLocal8Bit());
    app_ = std::make_unique<test::FixtureApp>(test::fixturePath("kestrin-foreground-fixture"));
    qunsetenv("KESTRIN_FOREGROUND_KEYS_FILE");
  }
  // Shows it in the lower part of the screen and gives it the keyboard.
  void activate() {
    const QString title = QStringLiteral("Kestrin Foreground Fixture");
    ASSERT_TRUE(test::runUntil(
        [&] {
          return QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--name"), title}) == 0;
        },
        10s));
    xdotool({QStringLiteral("search"), QStringLiteral("--name"), title, QStringLiteral("windowmove"),
             QStringLiteral("500"), QStringLiteral("500"), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    wait(300ms);
  }
  // Whether a press of Qt key `key` reached it since the file was last read.
  bool gotKey(int key) {
    QFile f(keysFile_);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(f.readAll()).contains(QStringLiteral("press %1 ").arg(key));
  }
  void forgetKeys() { QFile::remove(keysFile_); }

 private:
  QTemporaryDir dir_;
  QString keysFile_;
  std::unique_ptr<test::FixtureApp> app_;
};

// The island over a fake companion, expanded.
class ConversationDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1512, 982));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("700")});
    controller = std::make_unique<KestrinToolbarController>(companion, screens, Clock::system());
    controller->show();
    ASSERT_TRUE(test::runUntil([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    for (const char* k : {"alt", "ctrl"})
      QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QString::fromLatin1(k)});
  }
  void expand() {
    controller->setExpanded(true);
    ASSERT_TRUE(test::runUntil([&] { return window()->geometry().height() == 264; }, 3s));
    wait(500ms);
    ASSERT_NE(panel(), nullptr);
  }
  KestrinIslandWindow* window() const { return controller->window(); }
  KestrinExpandedPanel* panel() const { return controller->view()->expandedPanel(); }
  KestrinComposer* composer() const { return panel()->composerArea(); }
  KestrinConversationArea* area() const { return panel()->conversationArea(); }
  void waitForTyping(QWidget* field) {
    ASSERT_TRUE(test::runUntil([&] { return window()->isActiveWindow() && field->hasFocus(); }, 3s))
        << "the island did not get the keyboard";
  }
  void type(const QString& text) {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
  }

  test::FakeCompanionModel companion;
  KestrinQtScreenProvider screens;
  std::unique_ptr<KestrinToolbarController> controller;
};

TEST_F(ConversationDesktopTest, TypingInTheComposerSendsAndGivesTheKeyboardBack) {
  Helper helper;
  helper.activate();
  expand();
  save(grabRoot(kShot), QStringLiteral("conversation-1-empty.png"));

  // A click on the composer (its field lets clicks through to the row) lends the island the keyboard.
  clickAt(centreOf(composer()->editor()));
  waitForTyping(composer()->editor());
  type(QStringLiteral("hello"));
  ASSERT_TRUE(test::runUntil([&] { return controller->view()->composerText() == QStringLiteral("hello"); }, 3s));
  ASSERT_NE(composer()->sendButton(), nullptr);
  wait(200ms);
  save(grabRoot(kShot), QStringLiteral("conversation-2-composer-typing.png"));
  EXPECT_FALSE(helper.gotKey(Qt::Key_H)) << "the typing reached the other application";

  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(test::runUntil([&] { return !companion.submitted.isEmpty(); }, 3s));
  EXPECT_EQ(companion.submitted, QStringList{QStringLiteral("hello")});
  EXPECT_EQ(controller->view()->composerText(), QString());
  ASSERT_TRUE(test::runUntil([&] { return !window()->isActiveWindow(); }, 3s));

  // Typing afterwards lands in the other application again.
  helper.forgetKeys();
  wait(200ms);
  type(QStringLiteral("x"));
  EXPECT_TRUE(test::runUntil([&] { return helper.gotKey(Qt::Key_X); }, 3s)) << "the keyboard did not go back";
  EXPECT_EQ(controller->view()->composerText(), QString());
}

TEST_F(ConversationDesktopTest, HoldingTheShortcutEndsTypingWithoutSending) {
  Helper helper;
  helper.activate();
  X11ModifierMonitor modifiers;
  GlobalPushToTalkShortcutMonitor shortcuts(modifiers);
  QObject::connect(&shortcuts, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition,
                   [&](ZindoPushToTalkShortcut::TaggedShortcutTransition t) {
                     if (t.kind != ZindoPushToTalkShortcut::ShortcutKind::command) return;
                     companion.setRunStatus(t.transition == ZindoPushToTalkShortcut::ShortcutTransition::pressed
                                                ? KestrinRunStatus::listening()
                                                : KestrinRunStatus::idle());
                   });
  shortcuts.start();
  const ConversationEntry request{QUuid::createUuid(), Role::user, QStringLiteral("Open the notes folder")};
  companion.setConversation({request, {QUuid::createUuid(), Role::assistant, QStringLiteral("Opened ~/notes.")}});
  expand();

  // The composer: the typed text stays.
  clickAt(centreOf(composer()->editor()));
  waitForTyping(composer()->editor());
  type(QStringLiteral("draft"));
  ASSERT_TRUE(test::runUntil([&] { return controller->view()->composerText() == QStringLiteral("draft"); }, 3s));
  xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("keydown"), QStringLiteral("alt")});
  ASSERT_TRUE(test::runUntil([&] { return !window()->isActiveWindow(); }, 3s)) << "the keyboard stayed";
  EXPECT_EQ(controller->view()->focusedField(), std::nullopt);
  xdotool({QStringLiteral("keyup"), QStringLiteral("alt"), QStringLiteral("keyup"), QStringLiteral("ctrl")});
  wait(300ms);
  EXPECT_EQ(controller->view()->composerText(), QStringLiteral("draft"));
  EXPECT_TRUE(companion.submitted.isEmpty());

  // The entry editor: it closes and nothing is resent.
  QAbstractButton* edit = area()->editButton(request.id);
  ASSERT_NE(edit, nullptr);
  clickAt(centreOf(edit));
  ASSERT_TRUE(test::runUntil([&] { return area()->editor() != nullptr; }, 3s));
  waitForTyping(area()->editor());
  xdotool({QStringLiteral("key"), QStringLiteral("End")});
  type(QStringLiteral(" and list it"));
  ASSERT_TRUE(test::runUntil(
      [&] { return controller->view()->editingText() == QStringLiteral("Open the notes folder and list it"); }, 3s));
  wait(200ms);
  save(grabRoot(kShot), QStringLiteral("conversation-3-editing-entry.png"));
  xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("keydown"), QStringLiteral("alt")});
  ASSERT_TRUE(test::runUntil([&] { return area()->editor() == nullptr; }, 3s));
  ASSERT_TRUE(test::runUntil([&] { return !window()->isActiveWindow(); }, 3s));
  xdotool({QStringLiteral("keyup"), QStringLiteral("alt"), QStringLiteral("keyup"), QStringLiteral("ctrl")});
  wait(300ms);
  EXPECT_TRUE(companion.resubmitted.isEmpty());
  ASSERT_NE(area()->rowLabel(request.id), nullptr);
  EXPECT_EQ(area()->rowLabel(request.id)->text(), QStringLiteral("Open the notes folder"));

  // Editing and Return resends the edited text, and the keyboard goes back.
  clickAt(centreOf(area()->editButton(request.id)));
  ASSERT_TRUE(test::runUntil([&] { return area()->editor() != nullptr; }, 3s));
  waitForTyping(area()->editor());
  xdotool({QStringLiteral("key"), QStringLiteral("End")});
  type(QStringLiteral(" now"));
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(test::runUntil([&] { return !companion.resubmitted.isEmpty(); }, 3s));
  EXPECT_EQ(companion.resubmitted, QStringList{QStringLiteral("Open the notes folder now")});
  ASSERT_TRUE(test::runUntil([&] { return !window()->isActiveWindow(); }, 3s));
  helper.forgetKeys();
  type(QStringLiteral("y"));
  EXPECT_TRUE(test::runUntil([&] { return helper.gotKey(Qt::Key_Y); }, 3s));
}

TEST_F(ConversationDesktopTest, StreamedTextStaysAtTheBottom) {
  companion.setMissingPermissions({QStringLiteral("Microphone"), QStringLiteral("Screen Content")});
  expand();
  save(grabRoot(kShot), QStringLiteral("conversation-4-permission-notice.png"));
  companion.setMissingPermissions({});

  companion.append(Role::user, QStringLiteral("\u21aa Use the <b>second</b> file instead"));
  const QUuid answer = companion.append(Role::assistant, QString());
  companion.setTurn(QUuid::createUuid());
  QWidget* row = area()->row(answer);
  ASSERT_NE(row, nullptr);
  for (int i = 0; i < 100; ++i) {
    companion.appendToLast(QStringLiteral("word%1 ").arg(i));
    wait(15ms);
  }
  ASSERT_TRUE(test::runUntil([&] { return !area()->isScrolling(); }, 2s));
  EXPECT_EQ(area()->row(answer), row);
  EXPECT_GT(area()->maximumScrollOffset(), KestrinConversationArea::kBottomPadding);
  EXPECT_EQ(area()->lastRowBottom(), area()->viewportRect().bottom() + 1);
  wait(200ms);
  save(grabRoot(kShot), QStringLiteral("conversation-5-streamed.png"));

  // The steer mark, the plain text and the edit button after the turn.
  const QUuid asked = QUuid::createUuid();
  const QUuid answered = QUuid::createUuid();
  companion.setConversation(
      {{asked, Role::user, QStringLiteral("\u21aa Use the <b>second</b> file")},
       {answered, Role::assistant, QStringLiteral("Switched to notes-2.md and replaced the heading.")}});
  companion.setTurn(std::nullopt);
  wait(400ms);
  save(grabRoot(kShot), QStringLiteral("conversation-6-exchange.png"));

  // A long typed text: the field grows to four lines and no further.
  controller->view()->setComposerText(
      QStringLiteral("Find the report from last week, compare its totals with this month's sheet, write the "
                     "differences into a new note, and then send a short summary of them to the team channel "
                     "before the meeting starts at three"));
  wait(300ms);
  EXPECT_EQ(composer()->editor()->height(), composer()->editor()->heightForLines(4));
  save(grabRoot(kShot), QStringLiteral("conversation-7-composer-four-lines.png"));
  // The area lost height at its bottom; the answer above the composer is still whole, and so is
  // the text of the bubble above it.
  const auto shownWhole = [&](QLabel* label) {
    const QRect inArea(label->mapTo(area(), QPoint()), label->size());
    return area()->viewportRect().contains(inArea) && area()->visibleRegion().contains(inArea);
  };
  for (const QUuid& id : {asked, answered}) {
    ASSERT_NE(area()->rowLabel(id), nullptr);
    EXPECT_TRUE(shownWhole(area()->rowLabel(id))) << area()->rowText(id).toStdString();
  }
  EXPECT_EQ(area()->lastRowBottom(), area()->viewportRect().bottom() + 1);

  // The composer gives its lines back: the exchange shows from its top again.
  controller->view()->setComposerText(QStringLiteral("Find the report"));
  wait(300ms);
  EXPECT_EQ(area()->scrollOffset(), 0);
  for (const QUuid& id : {asked, answered}) EXPECT_TRUE(shownWhole(area()->rowLabel(id)));
  save(grabRoot(kShot), QStringLiteral("conversation-8-composer-one-line-again.png"));
}

// A draft longer than four lines typed with real keys: the field never scrolls sideways (every
// line shows from its first letter) and shows four whole lines with nothing of the line above
// them in its top row.
TEST_F(ConversationDesktopTest, TypingALongDraftShowsWholeLinesFromTheirFirstLetter) {
  Helper helper;
  helper.activate();
  expand();
  clickAt(centreOf(composer()->editor()));
  waitForTyping(composer()->editor());
  const QString draft = QStringLiteral(
      "Please reach into the quarterly spreadsheet, copy the regional totals into the summary, then draft "
      "a message to everyone in procurement explaining the reconciliation discrepancies and attach the corrected workbook before lunchtime tomorrow morning");
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("8"), draft});
  ASSERT_TRUE(test::runUntil([&] { return controller->view()->composerText() == draft; }, 20s));
  wait(300ms);
  KestrinGrowingTextEdit* edit = composer()->editor();
  save(grabRoot(kShot), QStringLiteral("conversation-9-composer-long-typed-draft.png"));
  ASSERT_GT(edit->textLineCount(), 4);
  EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0) << "the field can scroll sideways";
  EXPECT_EQ(edit->horizontalScrollBar()->value(), 0);
  for (int line = 0; line < 4; ++line) {
    const QTextCursor at = edit->cursorForPosition(QPoint(0, 2 + line * edit->fontMetrics().lineSpacing()));
    QTextCursor start = at;
    start.movePosition(QTextCursor::StartOfLine);
    EXPECT_EQ(at.position(), start.position()) << "line " << line << " is cut at the left";
  }
  // The field's top row on the screen is the capsule's fill alone (from where the capsule's round
  // end has given way to its straight edge, 40 in from the field's left).
  const QRect field(edit->viewport()->mapToGlobal(QPoint(0, 0)), edit->viewport()->size());
  const QImage top = grabRoot(QRect(field.topLeft(), QSize(field.width(), 1)));
  const QRgb fill = top.pixel(top.width() - 1, 0);
  int other = 0;
  for (int x = 40; x < top.width(); ++x) other += top.pixel(x, 0) != fill ? 1 : 0;
  EXPECT_EQ(other, 0) << "the line above shows at the top";
}

// What the accessibility bus shows of the panel, read by another process as an assistive tool
// (or the agent) would: the composer's field "Message", the Send button, the rows' texts.
TEST_F(ConversationDesktopTest, TheComposerAndTheRowsAreFoundThroughAccessibility) {
  companion.setConversation({{QUuid::createUuid(), Role::user, QStringLiteral("List my notes")},
                             {QUuid::createUuid(), Role::assistant, QStringLiteral("You have three notes.")}});
  controller->view()->setComposerText(QStringLiteral("and the fourth"));
  expand();
  QProcess probe;
  probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrin-desktop-probe"),
              {QCoreApplication::applicationName()});
  ASSERT_TRUE(test::runUntil([&] { return probe.state() == QProcess::NotRunning; }, 60s));
  const QString tree = QString::fromUtf8(probe.readAllStandardOutput());
  if (qEnvironmentVariableIsSet("KESTRIN_PRINT_TREE")) std::fprintf(stderr, "%s\n", qPrintable(tree));
  EXPECT_TRUE(tree.contains(QStringLiteral("\"Message\""))) << tree.toStdString();
  EXPECT_TRUE(tree.contains(QStringLiteral("\"Send\""))) << tree.toStdString();
  EXPECT_TRUE(tree.contains(QStringLiteral("List my notes"))) << tree.toStdString();
  EXPECT_TRUE(tree.contains(QStringLiteral("You have three notes."))) << tree.toStdString();
}

// The composer written over the accessibility bus the way the agent's desktop tool writes it (the
// whole text replaced, then read back), fifty times with texts of every length, with Send pressed
// now and then and the panel closed and opened between writes: every write lands whole, the field
// and the view agree, and the island lives on.
TEST_F(ConversationDesktopTest, TheComposerTakesTextsSetOverTheAccessibilityBus) {
  expand();
  controller->view()->focusComposer();
  AXDesktopActionExecutor executor{test::sharedService(), [] { return true; }};
  const QString app = QCoreApplication::applicationName();
  const auto snapshot = [&]() -> QString {
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto r = test::runTask(executor.snapshot(app, {}));
      if (auto* ok = std::get_if<DesktopSnapshotResult>(&r); ok && ok->text.contains(QStringLiteral("\"Message\"")))
        return ok->text;
      wait(100ms);
    }
    ADD_FAILURE() << "no snapshot shows the composer";
    return {};
  };
  const auto idOf = [](const QString& text, const QString& name) {
    const QRegularExpression line(
        QStringLiteral("\\[(e\\d+)\\][^\\n]*\"%1\"").arg(QRegularExpression::escape(name)));
    return line.match(text).captured(1);
  };
  const QStringList texts{QStringLiteral("what is the git status"), QStringLiteral("a"), QString(),
                          QStringLiteral("open the notes from yesterday and read me the second one, slowly"),
                          QStringLiteral("one\ntwo\nthree\nfour\nfive"), QStringLiteral("what is the git status now")};
  QString field = idOf(snapshot(), QStringLiteral("Message"));
  ASSERT_FALSE(field.isEmpty());
  int sent = 0;
  for (int i = 0; i < 50; ++i) {
    const QString text = texts.at(i % texts.size());
    const DesktopActionOutcome typed = test::runTask(executor.setText(text, field, DesktopSetTextMode::replace, {}));
    EXPECT_TRUE(typed.success) << i << ": " << typed.message.toStdString();
    EXPECT_EQ(composer()->editor()->toPlainText(), text) << i;
    EXPECT_EQ(controller->view()->composerText(), text) << i;
    if (i % 7 == 3 && !text.trimmed().isEmpty()) {
      // Send, read by the tool while the field empties.
      const QString shown = snapshot();
      const DesktopActionOutcome pressed =
          test::runTask(executor.perform(DesktopElementAction::press, idOf(shown, QStringLiteral("Send")), {}));
      ASSERT_TRUE(pressed.success) << i << ": " << pressed.message.toStdString();
      ++sent;
      ASSERT_TRUE(test::runUntil([&] { return companion.submitted.size() == sent; }, 3s)) << i;
      (void)test::runTask(executor.snapshot(app, {}));
      controller->view()->focusComposer();
      field = idOf(snapshot(), QStringLiteral("Message"));
    } else if (i % 10 == 9) {
      controller->setExpanded(false);
      wait(100ms);
      expand();
      controller->view()->focusComposer();
      field = idOf(snapshot(), QStringLiteral("Message"));
    }
    ASSERT_FALSE(field.isEmpty()) << i;
  }
  EXPECT_EQ(companion.submitted.size(), sent);
}

}  // namespace
}  // namespace kestrin
