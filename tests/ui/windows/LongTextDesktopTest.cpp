// Long texts on the real X server, on a 1512 x 982 screen, without and with a compositor
// (xcompmgr): an approval whose title is a long shell command (two lines from the top, cut with
// "…", the whole command and its detail on hovering), one unbroken word (a commit hash) in the
// island's conversation, and a long token in the history window. A word wider than its line
// wraps inside itself; nothing runs past the edge. Screenshots of each go to test-artifacts/ in
// the build folder, with "-composited" in the name for the second pass.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include "support/X11TestScreen.h"
#include "core/stores/ConversationHistoryStore.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "platform/display/X11Compositor.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "ui/island/KestrinConversationArea.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/style/KestrinWrappedLabel.h"
#include "ui/windows/HistoryView.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Role = ConversationEntry::Role;
using test::grabRoot;
using test::wait;
using test::xdotool;

// A command much longer than two lines of the approval title; it is only displayed, never run.
const QString kCommand = QStringLiteral(
    "cd ~/src/kestrin && git fetch origin && git rebase origin/main && cmake --build build -j 8 && "
    "ctest --test-dir build -L unit --output-on-failure && rm -rf ~/.cache/kestrin/old-builds");
// One unbroken run of characters with no spaces, so wrapping can only happen inside the word.
const QString kHash = QStringLiteral("3f9c2d7a41b8e06f5c1d9a2b7e4f80c36d15a9b2e7c4f01d8a6b3e9c52f7d4a1");
const QString kToken = QStringLiteral(
    "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IktlcnN0aW4iLCJpYXQiOjE1MTYyMzkwMjJ9QQ");

// Asks the X server whether any compositor holds the default screen.
bool compositing() { return X11Compositor::running(test::connection(), X11Compositor::defaultScreenNumber()); }

// A word wider than the label's width takes more than one line at that width, and the label is
// as tall as its text needs.
void expectWrapsInsideTheWord(QLabel* label, const QString& word) {
  ASSERT_NE(label, nullptr);
  const QFontMetrics fm(label->font());
  // An ASSERT, because if the word fits on one line the wrap checks below would prove nothing.
  ASSERT_GT(fm.horizontalAdvance(word), label->contentsRect().width()) << "the word fits on one line anyway";
  EXPECT_GE(label->heightForWidth(label->width()), 2 * fm.height()) << label->text().toStdString();
  EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the label is cut at its bottom";
  // A minimum width no larger than the current width means the long word does not force its
  // container wider.
  EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "the word widens what holds it";
}

// Each test runs once on the bare X server and once with xcompmgr started before any window.
class LongTextDesktopTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The screenshot rectangles below assume this screen size. No compositor may run beforehand,
    // so the bare pass is really bare and xcompmgr can take the screen in the composited pass.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1512, 982));
    ASSERT_FALSE(compositing()) << "a compositor already runs";
    if (GetParam()) {
      compositor.start(QStringLiteral("xcompmgr"), {});
      ASSERT_TRUE(compositor.waitForStarted(10000));
      ASSERT_TRUE(test::runUntil([] { return compositing(); }, 10s)) << "xcompmgr did not take the screen";
    }
    // Puts the pointer at the same spot before each test, so any hover happens only when a test
    // moves it.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("700")});
  }
  void TearDown() override {
    // Terminate, then kill if the process is still alive after 5s; then wait for the screen to be
    // free, so the next SetUp's check passes.
    if (compositor.state() != QProcess::NotRunning) {
      compositor.terminate();
      if (!compositor.waitForFinished(5000)) {
        compositor.kill();
        compositor.waitForFinished(5000);
      }
      test::runUntil([] { return !compositing(); }, 5s);
    }
  }
  void save(const QImage& image, const QString& name) const {
    // The suffix keeps the composited pass from overwriting the bare pass's images.
    test::saveArtifact(image, QStringLiteral("test-artifacts"),
                       name + (GetParam() ? QStringLiteral("-composited.png") : QStringLiteral(".png")));
  }
  // The island over the fake companion, expanded.
  void showIsland() {
    controller = std::make_unique<KestrinToolbarController>(companion, screens, Clock::system());
    controller->show();
    ASSERT_TRUE(test::runUntil([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }));
    // The window's own compositor check must agree with this pass.
    ASSERT_EQ(window()->compositorRunning(), GetParam());
    controller->setExpanded(true);
    // 264 is the expanded height; the 500ms wait lets drawing settle before any grab.
    ASSERT_TRUE(test::runUntil([&] { return window()->geometry().height() == 264; }, 3s));
    wait(500ms);
    ASSERT_NE(panel(), nullptr);
  }
  KestrinIslandWindow* window() const { return controller->window(); }
  KestrinExpandedPanel* panel() const { return controller->view()->expandedPanel(); }

  QProcess compositor;
  test::FakeCompanionModel companion;
  KestrinQtScreenProvider screens;
  std::unique_ptr<KestrinToolbarController> controller;
};

TEST_P(LongTextDesktopTest, ALongApprovalTitleIsCutCleanlyAndReadInFullOnHover) {
  ASSERT_NO_FATAL_FAILURE(showIsland());
  companion.setConversation({{QUuid::createUuid(), Role::user, QStringLiteral("rebuild and clean up old builds")}});
  const QString detail = QStringLiteral("Rebuild and test before removing old build folders.\n") + kCommand;
  companion.setPendingApprovalTitle(kCommand, detail);
  companion.setRunStatus(KestrinRunStatus::needsApproval(kCommand));
  // A pending approval grows the window to 404.
  ASSERT_TRUE(test::runUntil([&] { return window()->geometry().height() == 404; }, 3s));
  wait(500ms);

  KestrinWrappedLabel* title = panel()->approvalTitle();
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), kCommand) << "the title itself is whole";
  EXPECT_EQ(title->accessibleDescription(), detail);
  // Two lines from the top of the block, the second ending in "…" after whole characters.
  const int line = QFontMetrics(title->font()).lineSpacing();
  EXPECT_TRUE(title->isTruncated());
  const QString shown = title->shownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // With the ellipsis removed and the text trimmed, the shown text must be a prefix of the
  // command, so the cut falls after whole characters.
  EXPECT_TRUE(kCommand.startsWith(shown.chopped(1).trimmed())) << shown.toStdString();
  EXPECT_EQ(title->height(), title->heightForWidth(title->width())) << "the title is cut through its letters";
  // Allows a pixel or two of rounding around exactly two lines.
  EXPECT_GE(title->height(), 2 * line - 1);
  EXPECT_LE(title->height(), 2 * line + 2);
  EXPECT_EQ(title->y(), 12) << "the title sits at the top of the block";
  EXPECT_TRUE(title->alignment() & Qt::AlignTop);
  const QRect shot(476, 0, 560, 430);
  save(grabRoot(shot), QStringLiteral("long-approval-title"));

  // Hovering the title shows the whole command and what it is for.
  const QPoint over = title->mapToGlobal(title->rect().center());
  // Moves toward the centre in 2-pixel steps with pauses, so the widget gets a run of motion
  // events instead of one jump.
  for (int step = 8; step >= 0; step -= 2) {
    xdotool({QStringLiteral("mousemove"), QString::number(over.x() - step), QString::number(over.y())});
    wait(50ms);
  }
  ASSERT_TRUE(test::runUntil([] { return QToolTip::isVisible(); }, 5s)) << "no tooltip over the approval title";
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("rm -rf ~/.cache/kestrin/old-builds")))
      << QToolTip::text().toStdString();
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Rebuild and test before removing old build folders.")));
  wait(300ms);
  save(grabRoot(QRect(300, 0, 1000, 600)), QStringLiteral("long-approval-title-tooltip"));
  // Moves the pointer away and hides the tooltip so it does not carry into the next test.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("700")});
  QToolTip::hideText();
  wait(500ms);
}

TEST_P(LongTextDesktopTest, AnUnbrokenHashWrapsInTheConversation) {
  ASSERT_NO_FATAL_FAILURE(showIsland());
  const QUuid asked = QUuid::createUuid();
  companion.setConversation({
      {asked, Role::user, QStringLiteral("what changed in ") + kHash},
      {QUuid::createUuid(), Role::assistant,
       QStringLiteral("Commit ") + kHash + QStringLiteral(" renamed the island's tray and fixed its fade.\n") + kHash},
  });
  // Marks the user's entry as editable, so its bubble is drawn in that state.
  companion.setEditableUserEntryID(asked);
  wait(600ms);
  KestrinConversationArea* area = panel()->conversationArea();
  ASSERT_NE(area, nullptr);
  int hashLabels = 0;
  for (QLabel* label : area->findChildren<QLabel*>()) {
    // Only visible labels that contain the hash are counted and checked.
    if (!label->isVisible() || !label->text().contains(kHash)) continue;
    SCOPED_TRACE(label->text().toStdString());
    ++hashLabels;
    expectWrapsInsideTheWord(label, kHash);
    // The label's rectangle is mapped into the area's coordinates, so its right edge can be
    // compared with the area's width.
    const QRect inArea(label->mapTo(area, QPoint(0, 0)), label->size());
    EXPECT_LE(inArea.right(), area->width()) << "the row runs past the panel";
  }
  EXPECT_EQ(hashLabels, 3) << "the user's entry and both lines of the answer";
  save(grabRoot(QRect(476, 0, 560, 290)), QStringLiteral("long-hash-conversation"));

  // The user's bubble on its own, before an answer.
  companion.setConversation({{asked, Role::user, QStringLiteral("what changed in ") + kHash}});
  wait(600ms);
  save(grabRoot(QRect(476, 0, 560, 290)), QStringLiteral("long-hash-user-bubble"));
}

TEST_P(LongTextDesktopTest, ALongTokenWrapsInTheHistoryWindow) {
  QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/history");
  // The store writes into a temporary folder, so no real history is touched.
  ConversationHistoryStore store(root);
  ASSERT_TRUE(store.append(QStringLiteral("user"), QStringLiteral("decode ") + kToken).ok());
  ASSERT_TRUE(store.append(QStringLiteral("assistant"), QStringLiteral("The token ") + kToken +
                                                            QStringLiteral(" is a signed token for Kerstin."))
                  .ok());
  QWidget window;
  window.setWindowTitle(QStringLiteral("Kestrin History"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new HistoryView(store);
  layout->addWidget(view);
  // A fixed 560x480 window gives the rows a known width.
  window.setFixedSize(560, 480);
  window.move(200, 150);
  window.show();
  ASSERT_TRUE(test::runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  wait(500ms);
  ASSERT_EQ(view->rowsBuilt(), 2);

  auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("historyList"));
  ASSERT_NE(scroll, nullptr);
  // The list's content must fit the viewport, or a row could run past the window's edge.
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the rows are wider than the window";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto* text = view->row(i)->findChild<QLabel*>(QStringLiteral("text"));
    expectWrapsInsideTheWord(text, kToken);
    // Each text label's right edge, mapped into the viewport, must lie inside it.
    EXPECT_LE(text->mapTo(scroll->viewport(), QPoint(text->width(), 0)).x(), scroll->viewport()->width());
  }
  save(grabRoot(window.frameGeometry()), QStringLiteral("long-token-history"));
}

INSTANTIATE_TEST_SUITE_P(Compositor, LongTextDesktopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The pass names become the test suffixes, for example bare and
                           // composited.
                           return info.param ? std::string("composited") : std::string("bare");
                         });

}  // namespace
}  // namespace kestrin
