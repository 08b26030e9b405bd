// The panel's conversation area and composer over a fake companion, without a display: which
// entries show, when the edit button, the placeholder and the Send or Stop button show, what
// typing, Return, Escape and the buttons hand to the companion (the text as typed, after the key
// or click has been handled), a draft longer than the field shown in whole lines from their first
// letter, the empty state with its permission notice, rows kept by id while text streams in, and
// the newest text kept at the bottom of the view.

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "fakes/ui/FakeCompanionModel.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/X11TestScreen.h"
#include "ui/island/KestrinComposer.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinGrowingTextEdit.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;
using Role = ConversationEntry::Role;

// Each entry gets a fresh random id, so rows of equal text stay apart and the tests can look rows
// up by id.
ConversationEntry entry(Role role, const QString& text) { return {QUuid::createUuid(), role, text}; }

// The texts in order, to compare what latestExchange keeps with a plain list.
std::vector<QString> texts(const std::vector<ConversationEntry>& entries) {
  std::vector<QString> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

// Sends each character as a KeyPress with key code 0 and the character as its text, with no
// release, straight to widget.
void typeInto(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

// A key press with no text, for Return, Enter and Escape.
void key(QWidget* widget, int k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// Press, then release at the same point, both sent to widget itself, so no hit-testing picks
// another child.
void click(QWidget* widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

// Turns the event loop for 20 ms with no stop condition, so that work the view posts from inside a
// key or click handler has run; the tests check a count before and after it.
void drain() { runUntil([] { return false; }, 20ms); }

// latestExchange keeps the entries from the last user entry to the end, or all of them when there
// is none: in "two exchanges" the last user entry B sits at index 2, which gives B and B'.
TEST(ConversationRulesTest, TheLatestExchangeStartsAtTheLastUserEntry) {
  struct Case {
    const char* name;
    std::vector<std::pair<Role, QString>> log;
    std::vector<QString> shown;
  };
  const std::vector<Case> cases{
      {"empty", {}, {}},
      {"two exchanges",
       {{Role::user, "A"}, {Role::assistant, "A'"}, {Role::user, "B"}, {Role::assistant, "B'"}},
       {"B", "B'"}},
      {"only answers", {{Role::assistant, "x"}, {Role::assistant, "y"}}, {"x", "y"}},
      {"unanswered request", {{Role::user, "A"}, {Role::assistant, "A'"}, {Role::user, "B"}}, {"B"}},
      {"a steer starts the area",
       {{Role::user, "A"}, {Role::assistant, "part"}, {Role::user, "\u21aa faster"}, {Role::assistant, "more"}},
       {"\u21aa faster", "more"}},
      {"several answers after the request",
       {{Role::user, "A"}, {Role::assistant, "1"}, {Role::assistant, "2"}},
       {"A", "1", "2"}},
  };
  for (const Case& c : cases) {
    std::vector<ConversationEntry> log;
    for (const auto& [role, text] : c.log) log.push_back(entry(role, text));
    EXPECT_EQ(texts(KestrinToolbarView::latestExchange(log)), c.shown) << c.name;
  }
}

TEST(ConversationRulesTest, SteerMarkEditabilityAndTheNotice) {
  // The mark followed by a space makes a steer and is stripped together with the space; with no
  // space it stays part of the text, and an empty text is no steer.
  EXPECT_EQ(userEntryBody(QStringLiteral("\u21aa use tabs")), (UserEntryBody{true, QStringLiteral("use tabs")}));
  EXPECT_EQ(userEntryBody(QStringLiteral("\u21aause tabs")), (UserEntryBody{false, QStringLiteral("\u21aause tabs")}));
  EXPECT_EQ(userEntryBody(QStringLiteral("plain")), (UserEntryBody{false, QStringLiteral("plain")}));
  EXPECT_EQ(userEntryBody(QString()), (UserEntryBody{false, QString()}));

  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  struct Case {
    std::optional<QUuid> editable;
    bool turnActive;
    bool shows;
  };
  const std::vector<Case> cases{{a, false, true}, {a, true, false}, {b, false, false}, {std::nullopt, false, false}};
  // Editable only when the editable id is this entry's (a) and no turn runs; each other case gives
  // false.
  for (const Case& c : cases) EXPECT_EQ(isEntryEditable(a, c.editable, c.turnActive), c.shows);

  // The missing permissions are joined with a comma and a space after a fixed sentence.
  EXPECT_EQ(permissionNoticeText({QStringLiteral("Microphone"), QStringLiteral("Screen Content")}),
            QStringLiteral("Kestrin needs permissions before it can listen: Microphone, Screen Content"));
}

TEST(ComposerRulesTest, WhichButtonAndThePlaceholder) {
  struct Case {
    bool canStop;
    QString text;
    ComposerButton button;
    bool placeholder;
  };
  // When a stop is possible the button is Stop whatever the text; otherwise Send needs a character
  // that is not white space. The placeholder shows only for a wholly empty text, so white space
  // hides it without giving a button.
  const std::vector<Case> cases{
      {false, "", ComposerButton::none, true},
      {false, "   ", ComposerButton::none, false},
      {false, " \n\t", ComposerButton::none, false},
      {false, "open mail", ComposerButton::send, false},
      {true, "", ComposerButton::stop, true},
      {true, "steer this", ComposerButton::stop, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(composerButton(c.canStop, c.text), c.button) << c.text.toStdString();
    EXPECT_EQ(showsComposerPlaceholder(c.text), c.placeholder) << c.text.toStdString();
  }
  EXPECT_EQ(composerKeyCapLabels(), (QStringList{QStringLiteral("ctrl"), QStringLiteral("alt")}));
}

// The view with its panel open, the actions counted.
class PanelTest : public ::testing::Test {
 protected:
  // Builds a new view over the fixture's shared companion, expansion state and animation driver,
  // opens the panel, and reads its area and composer. The actions only count their calls.
  void make() {
    KestrinToolbarActions actions;
    actions.openSettings = [this] { ++settings; };
    actions.beginTextEditing = [this] { ++begins; };
    actions.endTextEditing = [this] { ++ends; };
    // The side scheduler here always answers 30.0, whatever it is asked.
    view = std::make_unique<KestrinToolbarView>(companion, expansion, actions, clock, driver,
                                                IslandSideScheduler([](double, double) { return 30.0; }));
    expansion.setIslandSize(QSizeF(208, 38));
    view->resize(460, 38 + 240);
    view->show();
    expansion.setExpanded(true);
    // The panel is looked up only after the driver has settled the expansion.
    driver.settle();
    panel = view->expandedPanel();
    ASSERT_NE(panel, nullptr);
    area = panel->conversationArea();
    composer = panel->composerArea();
    drain();
  }

  ManualClock clock;
  KestrinManualAnimationDriver driver;
  FakeCompanionModel companion;
  KestrinToolbarExpansionState expansion;
  std::unique_ptr<KestrinToolbarView> view;
  KestrinExpandedPanel* panel = nullptr;
  KestrinConversationArea* area = nullptr;
  KestrinComposer* composer = nullptr;
  // How often openSettings, beginTextEditing and endTextEditing were called.
  int settings = 0;
  int begins = 0;
  int ends = 0;
};

// Every action the composer triggers is deferred: begin, submit and end are counted only after
// drain, never inside the event that caused them.
TEST_F(PanelTest, TheComposerSendsWhatWasTypedAfterTheKey) {
  make();
  EXPECT_EQ(composer->editor()->accessibleName(), QStringLiteral("Message"));
  ASSERT_NE(composer->placeholder(), nullptr);
  EXPECT_EQ(composer->shownButton(), ComposerButton::none);

  // A click on the row takes the keyboard, then focuses the field.
  click(composer, QPoint(composer->width() - 8, composer->height() / 2));
  EXPECT_EQ(begins, 0) << "not inside the click";
  drain();
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(view->focusedField(), PanelField::composer());

  typeInto(composer->editor(), QStringLiteral("  open mail "));
  // The view's draft holds the text as typed, spaces included; once there is a character that is
  // not white space, the placeholder goes and Send shows.
  EXPECT_EQ(view->composerText(), QStringLiteral("  open mail "));
  EXPECT_EQ(composer->placeholder(), nullptr);
  ASSERT_NE(composer->sendButton(), nullptr);
  EXPECT_EQ(composer->sendButton()->accessibleName(), QStringLiteral("Send"));

  key(composer->editor(), Qt::Key_Return);
  EXPECT_TRUE(companion.submitted.isEmpty()) << "not inside the key press";
  drain();
  EXPECT_EQ(companion.submitted, QStringList{QStringLiteral("  open mail ")}) << "untrimmed";
  EXPECT_EQ(view->composerText(), QString());
  EXPECT_EQ(composer->editor()->toPlainText(), QString());
  // Sending also drops the focus and calls endTextEditing once, pairing the beginTextEditing from
  // the click.
  EXPECT_EQ(view->focusedField(), std::nullopt);
  EXPECT_EQ(ends, 1);
  EXPECT_NE(composer->placeholder(), nullptr);

  // Return in a blank field still sends (the companion ignores it) and drops the focus.
  view->focusComposer();
  typeInto(composer->editor(), QStringLiteral("   "));
  EXPECT_EQ(composer->shownButton(), ComposerButton::none);
  key(composer->editor(), Qt::Key_Enter);
  drain();
  // Enter sends like Return even with no Send button shown, so the companion now has two
  // submissions.
  EXPECT_EQ(companion.submitted.size(), 2);
  EXPECT_EQ(view->focusedField(), std::nullopt);

  // The Send button.
  view->focusComposer();
  typeInto(composer->editor(), QStringLiteral("hi"));
  composer->sendButton()->click();
  drain();
  // A button click goes through the same deferred submit.
  EXPECT_EQ(companion.submitted.last(), QStringLiteral("hi"));
}

// Escape leaves the field without sending anything; a running turn swaps Send for Stop, and Stop
// only stops.
TEST_F(PanelTest, EscapeKeepsTheTextAndStopLeavesItAlone) {
  make();
  view->focusComposer();
  typeInto(composer->editor(), QStringLiteral("half"));
  key(composer->editor(), Qt::Key_Escape);
  drain();
  EXPECT_EQ(view->focusedField(), std::nullopt);
  EXPECT_EQ(view->composerText(), QStringLiteral("half"));
  EXPECT_TRUE(composer->editor()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks go to the row";
  EXPECT_TRUE(companion.submitted.isEmpty());

  // The text outlives the panel.
  expansion.setExpanded(false);
  driver.settle();
  expansion.setExpanded(true);
  driver.settle();
  // The composer is looked up again from the reopened panel rather than kept from before the
  // collapse.
  composer = view->expandedPanel()->composerArea();
  EXPECT_EQ(composer->editor()->toPlainText(), QStringLiteral("half"));

  // A running turn: Stop, even with text; it stops and keeps the text.
  companion.setTurn(QUuid::createUuid());
  ASSERT_NE(composer->stopButton(), nullptr);
  EXPECT_EQ(composer->sendButton(), nullptr);
  EXPECT_EQ(composer->stopButton()->accessibleName(), QStringLiteral("Stop"));
  composer->stopButton()->click();
  // The stop is counted only after drain, like the other actions.
  EXPECT_EQ(companion.stops, 0);
  drain();
  EXPECT_EQ(companion.stops, 1);
  EXPECT_EQ(view->composerText(), QStringLiteral("half"));
  view->setComposerText({});
  EXPECT_NE(composer->stopButton(), nullptr) << "with an empty field too";

  // Steering while the turn runs: sent like any text, Stop stays.
  view->focusComposer();
  typeInto(composer->editor(), QStringLiteral("use the other file"));
  // Return while the turn runs submits the new text; submitted holds only that text, since "half"
  // was never sent.
  key(composer->editor(), Qt::Key_Return);
  drain();
  EXPECT_EQ(companion.submitted, QStringList{QStringLiteral("use the other file")});
  EXPECT_NE(composer->stopButton(), nullptr);
}

// The editor's height follows its lines: two lines raise the size hint, eight lines stop at
// heightForLines(4), and an empty text falls back to one line's height or 20, whichever is more.
TEST_F(PanelTest, TheFieldGrowsToFourLines) {
  make();
  const int one = composer->height();
  view->setComposerText(QStringLiteral("a\nb"));
  drain();
  EXPECT_GT(composer->sizeHint().height(), one);
  view->setComposerText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
  const int most = composer->editor()->heightForLines(4);
  EXPECT_EQ(composer->editor()->height(), most);
  view->setComposerText(QString());
  EXPECT_EQ(composer->editor()->height(), std::max(composer->editor()->heightForLines(1), 20));
}

// What the field shows at its left edge, line by line from `fromY` down: whether the character
// there is the first of its line (nothing cut off at the left).
std::vector<bool> linesShownFromTheirStart(QPlainTextEdit* edit, int fromY) {
  // Takes the cursor at x 0 on row y, compares it with the start of its line, then steps to the
  // row just below that line's cursor rectangle.
  std::vector<bool> out;
  for (int y = fromY; y < edit->viewport()->height();) {
    const QTextCursor at = edit->cursorForPosition(QPoint(0, y));
    QTextCursor start = at;
    start.movePosition(QTextCursor::StartOfLine);
    out.push_back(start.position() == at.position());
    const QRect r = edit->cursorRect(at);
    // Below the last line the cursor comes back on a line above y; the walk stops there, so each
    // line is counted once.
    if (r.bottom() < y) break;
    y = r.bottom() + 1;
  }
  return out;
}

// The pixels of a row of the field's text area that something is drawn on.
int drawnPixelsInRow(QPlainTextEdit* edit, int row) {
  // Counts pixels with any alpha, so it needs the viewport to grab as transparent wherever nothing
  // is drawn.
  const QImage shown = edit->viewport()->grab().toImage();
  int drawn = 0;
  for (int x = 0; x < shown.width(); ++x) drawn += qAlpha(shown.pixel(x, row)) > 0 ? 1 : 0;
  return drawn;
}

// A draft longer than the field's four lines, set or typed: the field never scrolls sideways, so
// every line shows from its first letter, and it shows four whole lines ending with the draft's
// end, with nothing of the line above them at its top.
TEST_F(PanelTest, ALongDraftShowsWholeLinesFromTheirFirstLetter) {
  const QString words = QStringLiteral(
      "Please reach into the quarterly spreadsheet, copy the regional totals into the summary, "
      "then draft a message to everyone in procurement explaining the reconciliation discrepancies "
      "and attach the corrected workbook before lunchtime tomorrow morning");
  // One long token with no spaces, which the field has to break inside the word rather than scroll
  // sideways to show.
  const QString address = QStringLiteral(
      "Open https://example.org/reports/2024/quarterly/regional-totals/procurement/reconciliation-"
      "discrepancies/corrected-workbook-final-version-two-with-the-notes-from-the-meeting-on-tuesday.xlsx "
      "and reach the summary");
  struct Case {
    const char* name;
    QString draft;
    bool typed;
  };
  for (const Case& c : {Case{"words-set", words, false}, Case{"words-typed", words, true},
                        Case{"address-set", address, false}, Case{"address-typed", address, true}}) {
    SCOPED_TRACE(c.name);
    // expansion outlives the view that make replaces, so the previous case's open panel is closed
    // first and make opens it again.
    expansion.setExpanded(false);
    make();
    if (c.typed) {
      view->focusComposer();
      drain();
      // Typing goes through the focus and the key handler; the set cases put the same text in
      // directly.
      typeInto(composer->editor(), c.draft);
    } else {
      view->setComposerText(c.draft);
    }
    drain();
    driver.settle();
    KestrinGrowingTextEdit* edit = composer->editor();
    ASSERT_GT(edit->textLineCount(), 4) << "the draft is longer than the field";
    EXPECT_EQ(edit->height(), edit->heightForLines(4));
    // The grab goes to test-artifacts under KESTRIN_BUILD_DIR, one PNG per case.
    saveArtifact(composer->grab().toImage(), QStringLiteral("test-artifacts"),
                 QStringLiteral("composer-long-draft-%1.png").arg(QString::fromLatin1(c.name)));

    EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0) << "the field can scroll sideways";
    EXPECT_EQ(edit->horizontalScrollBar()->value(), 0);
    // Starting at row 1, four lines are found, and each starts at x 0 with its first character.
    EXPECT_EQ(linesShownFromTheirStart(edit, 1), std::vector<bool>(4, true));
    // Row 0 is blank and the row at the font's ascent has ink: the view's top begins with a whole
    // line, not the tail of the one above.
    EXPECT_EQ(drawnPixelsInRow(edit, 0), 0) << "the line above shows at the top";
    EXPECT_GT(drawnPixelsInRow(edit, edit->fontMetrics().ascent()), 0) << "the first line shows";
    // The cursor stays at the draft's end, and its rectangle lies inside the viewport.
    EXPECT_TRUE(edit->textCursor().atEnd());
    const QRect end = edit->cursorRect();
    EXPECT_GE(end.top(), 0);
    EXPECT_LE(end.bottom(), edit->viewport()->height());
  }
}

// The composer taking four lines takes height from the bottom of the area: where the end of the
// conversation was in view it stays in view; a reader scrolled further up keeps the place.
TEST_F(PanelTest, TheEndStaysInViewWhenTheComposerGrows) {
  struct Case {
    const char* name;
    QString answer;
    bool endInView;
  };
  QString longAnswer;
  for (int i = 0; i < 40; ++i) longAnswer += QStringLiteral("line of text ");
  for (const Case& c : {Case{"a short exchange", QStringLiteral("Renamed it."), true},
                        Case{"a long answer shown from its top", longAnswer, false}}) {
    SCOPED_TRACE(c.name);
    expansion.setExpanded(false);
    // companion is shared by the cases, so its log is emptied before this case's two entries are
    // added.
    companion.setConversation({});
    companion.append(Role::user, QStringLiteral("rename the heading"));
    companion.append(Role::assistant, c.answer);
    make();
    ASSERT_EQ(area->scrollOffset(), 0);
    // The short answer fits wholly; the long one, shown from its top, does not reach its end.
    ASSERT_EQ(area->lastRowBottom() <= area->viewportRect().bottom() + 1, c.endInView);
    const int before = area->height();
    // Four lines grow the composer, which takes its height from the area.
    view->setComposerText(QStringLiteral("1\n2\n3\n4"));
    drain();
    driver.settle();
    ASSERT_LT(area->height(), before);
    if (c.endInView) {
      EXPECT_LE(area->lastRowBottom(), area->viewportRect().bottom() + 1);
    } else {
      EXPECT_EQ(area->scrollOffset(), 0);
    }
    // An empty draft gives the area its height back, at offset 0, in both cases.
    view->setComposerText(QString());
    drain();
    driver.settle();
    EXPECT_EQ(area->height(), before);
    EXPECT_EQ(area->scrollOffset(), 0);
  }
}

TEST_F(PanelTest, OnlyTheLatestUserEntryIsEditableBetweenTurns) {
  make();
  const ConversationEntry a = entry(Role::user, "A");
  const ConversationEntry a2 = entry(Role::assistant, "A'");
  const ConversationEntry b = entry(Role::user, "\u21aa B");
  const ConversationEntry b2 = entry(Role::assistant, "B'");
  // Of the four entries only the exchange from b shows; b's steer mark is drawn apart from its
  // label, which holds B alone, and the answer's label is plain text.
  companion.setConversation({a, a2, b, b2});
  EXPECT_EQ(area->rowIDs(), (std::vector<QUuid>{b.id, b2.id}));
  EXPECT_TRUE(area->rowShowsSteerMark(b.id));
  ASSERT_NE(area->rowLabel(b.id), nullptr);
  EXPECT_EQ(area->rowLabel(b.id)->text(), QStringLiteral("B"));
  EXPECT_EQ(area->rowLabel(b2.id)->text(), QStringLiteral("B'"));
  EXPECT_EQ(area->rowLabel(b2.id)->textFormat(), Qt::PlainText);
  ASSERT_NE(area->editButton(b.id), nullptr);
  EXPECT_EQ(area->editButton(b.id)->accessibleName(), QStringLiteral("Edit and resend"));
  // The edit button exists only on the editable user entry.
  EXPECT_EQ(area->editButton(b2.id), nullptr);

  companion.setTurn(QUuid::createUuid());
  EXPECT_EQ(area->editButton(b.id), nullptr) << "no edit while a turn runs";
  companion.setTurn(std::nullopt);
  EXPECT_NE(area->editButton(b.id), nullptr) << "back when it ends";

  // Only assistant entries: all of them, no edit button anywhere.
  const ConversationEntry x = entry(Role::assistant, "x");
  const ConversationEntry y = entry(Role::assistant, "y");
  // With no user entry every answer shows, no row can be edited, and the area is not empty.
  companion.setConversation({x, y});
  EXPECT_EQ(area->rowIDs(), (std::vector<QUuid>{x.id, y.id}));
  EXPECT_EQ(area->editButton(x.id), nullptr);
  EXPECT_FALSE(area->showsEmptyState());
}

TEST_F(PanelTest, EditingResendsTheTypedTextOrLeavesTheEntryAlone) {
  make();
  const ConversationEntry b = entry(Role::user, "\u21aa fix the test");
  companion.setConversation({entry(Role::user, "A"), b});

  // The edit click is deferred like the composer's; once it runs, it opens an editor holding the
  // body without the steer mark, removes the label and turns the button into a cancel.
  area->editButton(b.id)->click();
  EXPECT_EQ(begins, 0) << "not inside the click";
  drain();
  EXPECT_EQ(begins, 1);
  ASSERT_NE(area->editor(), nullptr);
  EXPECT_EQ(area->editor()->toPlainText(), QStringLiteral("fix the test")) << "edited without the steer mark";
  EXPECT_EQ(view->focusedField(), PanelField::editor(b.id));
  EXPECT_EQ(area->rowLabel(b.id), nullptr);
  EXPECT_EQ(area->editButton(b.id)->accessibleName(), QStringLiteral("Cancel editing"));

  typeInto(area->editor(), QStringLiteral(" now "));
  key(area->editor(), Qt::Key_Return);
  EXPECT_TRUE(companion.resubmitted.isEmpty());
  drain();
  // The edited text goes to resubmitted as typed, trailing space kept, and never to submitted.
  EXPECT_EQ(companion.resubmitted, QStringList{QStringLiteral("fix the test now ")});
  EXPECT_TRUE(companion.submitted.isEmpty());
  EXPECT_EQ(area->editor(), nullptr);
  EXPECT_EQ(view->focusedField(), std::nullopt);
  EXPECT_EQ(ends, 1);

  // Escape and the cross close the editor without sending; the bubble shows its old text.
  area->editButton(b.id)->click();
  drain();
  typeInto(area->editor(), QStringLiteral("zzz"));
  key(area->editor(), Qt::Key_Escape);
  drain();
  EXPECT_EQ(area->editor(), nullptr);
  EXPECT_EQ(area->rowLabel(b.id)->text(), QStringLiteral("fix the test"));
  area->editButton(b.id)->click();
  drain();
  ASSERT_NE(area->editor(), nullptr);
  area->editButton(b.id)->click();
  drain();
  EXPECT_EQ(area->editor(), nullptr);
  EXPECT_EQ(companion.resubmitted.size(), 1);
  // endTextEditing ran once for the resend, once for Escape and once for the cross: three in all.
  EXPECT_EQ(ends, 3);

  // Listening starts while editing: the editor closes and nothing is sent.
  area->editButton(b.id)->click();
  drain();
  // The editor closes at once, without drain, when listening starts.
  companion.setRunStatus(KestrinRunStatus::listening());
  EXPECT_EQ(area->editor(), nullptr);
  drain();
  EXPECT_EQ(companion.resubmitted.size(), 1);
}

TEST_F(PanelTest, TheEmptyStateAndItsPermissionNotice) {
  make();
  EXPECT_TRUE(area->showsEmptyState());
  EXPECT_EQ(area->permissionNotice(), nullptr);
  EXPECT_EQ(area->guidance()->graphicsEffect(), nullptr);

  // Naming permissions adds the notice and a graphics effect on the guidance; the settings
  // button's action is deferred like the others.
  companion.setMissingPermissions({QStringLiteral("Microphone"), QStringLiteral("Screen Content")});
  ASSERT_NE(area->permissionNotice(), nullptr);
  EXPECT_TRUE(area->permissionNoticeLabel()->text().endsWith(QStringLiteral(": Microphone, Screen Content")));
  EXPECT_NE(area->guidance()->graphicsEffect(), nullptr) << "dimmed";
  area->openSettingsButton()->click();
  EXPECT_EQ(settings, 0);
  drain();
  EXPECT_EQ(settings, 1);

  companion.setMissingPermissions({});
  EXPECT_EQ(area->permissionNotice(), nullptr);
  EXPECT_EQ(area->guidance()->graphicsEffect(), nullptr);

  companion.append(Role::user, QStringLiteral("hello"));
  EXPECT_FALSE(area->showsEmptyState());
  companion.setConversation({});
  EXPECT_TRUE(area->showsEmptyState()) << "a new chat empties it";
}

TEST_F(PanelTest, StreamedTextKeepsItsRowAndStaysAtTheBottom) {
  make();
  companion.append(Role::user, QStringLiteral("write a poem"));
  const QUuid answer = companion.append(Role::assistant, QString());
  // The row widget is kept for the id through all appends; a pointer compare catches a rebuilt
  // row.
  QWidget* row = area->row(answer);
  ASSERT_NE(row, nullptr);
  for (int i = 0; i < 100; ++i) {
    // Every tenth piece ends a paragraph and the rest grow it: i = 98 gives "word98 and more " and
    // i = 99 gives "end." with two line breaks, the tail checked below.
    companion.appendToLast(i % 10 == 9 ? QStringLiteral("end.\n\n") : QStringLiteral("word%1 and more ").arg(i));
    ASSERT_EQ(area->row(answer), row) << "the row is kept";
    driver.advance(std::chrono::milliseconds(200));
    // Once the last row is taller than what the view shows of it, its bottom sits at the view's.
    if (area->maximumScrollOffset() > KestrinConversationArea::kBottomPadding) {
      // bottom() of a QRect is its last pixel row, hence the + 1 for the row's bottom edge.
      ASSERT_EQ(area->lastRowBottom(), area->viewportRect().bottom() + 1) << "after delta " << i;
    }
  }
  EXPECT_GT(area->maximumScrollOffset(), 100) << "the answer outgrew the view";
  EXPECT_TRUE(area->rowText(answer).endsWith(QStringLiteral("word98 and more end.\n\n")));
  EXPECT_EQ(area->rowText(answer), companion.conversationLog().back().text);

  // A text replaced as a whole (not grown) is shown afresh, line for line.
  std::vector<ConversationEntry> log = companion.conversationLog();
  log.back().text = QStringLiteral("Done.\nTwo lines.");
  // Replacing the log with a changed text, rather than appending to it, redraws the row; its label
  // then holds the last line.
  companion.setConversation(log);
  EXPECT_EQ(area->rowText(answer), QStringLiteral("Done.\nTwo lines."));
  EXPECT_EQ(area->rowLabel(answer)->text(), QStringLiteral("Two lines."));
}

TEST_F(PanelTest, ALongAnswerStacksItsLinesWithoutGapsOrOverlaps) {
  make();
  companion.append(Role::user, QStringLiteral("q"));
  const QUuid answer = companion.append(Role::assistant, QString());
  // Odd pieces are line breaks, so 260 pieces give 130 lines of text.
  for (int i = 0; i < 260; ++i) {
    companion.appendToLast(i % 2 == 1 ? QStringLiteral("\n") : QStringLiteral("line %1 of an answer ").arg(i));
  }
  std::vector<QLabel*> lines;
  for (QLabel* l : area->row(answer)->findChildren<QLabel*>()) lines.push_back(l);
  // The labels are sorted by their top inside the row, since findChildren's order is not their
  // place in the row.
  std::sort(lines.begin(), lines.end(), [&](QLabel* a, QLabel* b) {
    return a->mapTo(area->row(answer), QPoint()).y() < b->mapTo(area->row(answer), QPoint()).y();
  });
  ASSERT_GT(lines.size(), 100u) << "more than two chunks of lines";
  int y = 0;
  // Each label starts where the previous one ended and is at least as tall as its text needs at
  // its width, and together they fill the row.
  for (QLabel* l : lines) {
    EXPECT_EQ(l->mapTo(area->row(answer), QPoint()).y(), y) << l->text().toStdString();
    EXPECT_GE(l->height(), l->heightForWidth(l->width()));
    y += l->height();
  }
  EXPECT_EQ(y, area->row(answer)->height());
  EXPECT_EQ(area->rowText(answer), companion.conversationLog().back().text);
}

TEST_F(PanelTest, TheFirstDisplayDoesNotScroll) {
  companion.append(Role::user, QStringLiteral("q"));
  QString longText;
  for (int i = 0; i < 80; ++i) longText += QStringLiteral("line of text ");
  companion.append(Role::assistant, longText);
  make();
  EXPECT_GT(area->maximumScrollOffset(), 0);
  EXPECT_EQ(area->scrollOffset(), 0);
  // A repeated signal with nothing changed does not move it.
  companion.setEditableUserEntryID(companion.editableUserEntryID());
  driver.settle();
  EXPECT_EQ(area->scrollOffset(), 0);
  companion.appendToLast(QStringLiteral("!"));
  driver.settle();
  // A grown answer scrolls to the end, kBottomPadding short of the maximum offset.
  EXPECT_EQ(area->scrollOffset(), area->maximumScrollOffset() - KestrinConversationArea::kBottomPadding);
}

}  // namespace
}  // namespace kestrin::test
