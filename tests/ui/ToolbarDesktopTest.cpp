// The island toolbar on the real X server, on a 1512 x 982 screen, over a fake companion on the
// real clock: the window's place and size through a session (idle, listening, expanded, expanded
// with an approval, collapsed), clicks on and beside the island, the approval buttons acting
// after their click, and an approval title with markup shown as its characters. Screenshots of
// each state go to test-artifacts/ in the build folder.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>

#include "fakes/ui/FakeCompanionModel.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/island/KestrinExpandedPanel.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "support/X11TestScreen.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::clickAt;
using test::connection;
using test::grabRoot;
using test::root;
using test::wait;
using test::xdotool;

void save(const QImage& image, const QString& name) { test::saveArtifact(image, QStringLiteral("test-artifacts"), name); }
using S = KestrinRunStatus;







// A light window under the island that records the presses it gets.
class Backdrop : public QWidget {
 public:
  Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("backdrop"));
    resize(900, 600);
  }
  std::vector<QPoint> presses;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0xe8, 0xe4, 0xd8)); }
  void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->globalPosition().toPoint()); }
};

QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

TEST(ToolbarDesktopTest, ASessionOnTheIsland) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1512, 982))
      << "the session's screen is set by the test's environment";
  xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500")});

  Backdrop backdrop;
  backdrop.move(306, 0);
  backdrop.show();
  ASSERT_TRUE(test::runUntil([&] { return backdrop.windowHandle()->isExposed(); }));
  wait(300ms);

  test::FakeCompanionModel companion;
  KestrinQtScreenProvider screens;
  KestrinToolbarController controller(companion, screens, Clock::system());
  controller.show();
  KestrinIslandWindow* window = controller.window();
  ASSERT_TRUE(test::runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
  wait(300ms);
  const QRect shot(456, 0, 600, 430);

  // Idle: the island strip alone, the head beside it.
  EXPECT_EQ(window->geometry(), QRect(631, 0, 250, 24));
  save(grabRoot(shot), QStringLiteral("toolbar-1-idle.png"));
  EXPECT_EQ(grabRoot(QRect(756, 8, 1, 1)).pixelColor(0, 0), DS::Colors::islandSurface());

  // Listening: the tray hangs below the island.
  companion.setAudioLevel(0.7);
  companion.setRunStatus(S::listening());
  wait(400ms);
  EXPECT_EQ(window->geometry(), QRect(631, 0, 250, 64));
  save(grabRoot(shot), QStringLiteral("toolbar-2-listening.png"));

  // A click beside the island (inside the window, outside its island) reaches the window below.
  clickAt(QPoint(640, 10));
  ASSERT_TRUE(test::runUntil([&] { return !backdrop.presses.empty(); }, 3s)) << "the click did not pass through";
  EXPECT_EQ(backdrop.presses.back(), QPoint(640, 10));
  EXPECT_FALSE(controller.isExpanded());

  // The island stays on top of a window raised over it, at the top of the screen.
  backdrop.raise();
  backdrop.activateWindow();
  wait(300ms);
  companion.setRunStatus(S::listening());
  wait(300ms);
  EXPECT_EQ(window->geometry().top(), 0);
  EXPECT_EQ(grabRoot(QRect(756, 8, 1, 1)).pixelColor(0, 0), DS::Colors::islandSurface());

  // A click on the island expands it.
  const std::size_t pressesBefore = backdrop.presses.size();
  clickAt(QPoint(756, 10));
  ASSERT_TRUE(test::runUntil([&] { return controller.isExpanded(); }, 3s));
  wait(500ms);
  EXPECT_EQ(backdrop.presses.size(), pressesBefore) << "the island took the click";
  EXPECT_EQ(window->geometry(), QRect(526, 0, 460, 264));
  save(grabRoot(shot), QStringLiteral("toolbar-3-expanded.png"));

  // An approval with markup in its title: the panel grows and shows the title as it is.
  const QString title = QStringLiteral("Run <b>rm -rf</b> ~/notes <img src=\"x\"> &amp; more?");
  companion.setPendingApprovalTitle(title);
  companion.setRunStatus(S::needsApproval(title));
  wait(500ms);
  EXPECT_EQ(window->geometry(), QRect(526, 0, 460, 404));
  KestrinExpandedPanel* panel = controller.view()->expandedPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->approvalBlock(), nullptr);
  EXPECT_EQ(panel->approvalTitle()->text(), title);
  EXPECT_EQ(panel->approvalTitle()->textFormat(), Qt::PlainText);
  save(grabRoot(shot), QStringLiteral("toolbar-4-approval.png"));

  // Accept acts after its click has been handled.
  int acceptsDuringClick = -1;
  QObject::connect(panel->acceptButton(), &QPushButton::clicked, panel,
                   [&] { acceptsDuringClick = companion.accepts; });
  clickAt(centreOf(panel->acceptButton()));
  ASSERT_TRUE(test::runUntil([&] { return companion.accepts == 1; }, 3s));
  EXPECT_EQ(acceptsDuringClick, 0) << "the companion was called inside the click";
  wait(300ms);
  EXPECT_EQ(window->geometry(), QRect(526, 0, 460, 264)) << "the panel shrinks back without the approval";

  // Decline the same way.
  companion.setPendingApprovalTitle(QStringLiteral("Allow network access"));
  companion.setRunStatus(S::needsApproval(QStringLiteral("Allow network access")));
  wait(400ms);
  ASSERT_NE(panel->declineButton(), nullptr);
  int cancelsDuringClick = -1;
  QObject::connect(panel->declineButton(), &QPushButton::clicked, panel,
                   [&] { cancelsDuringClick = companion.cancels; });
  clickAt(centreOf(panel->declineButton()));
  ASSERT_TRUE(test::runUntil([&] { return companion.cancels == 1; }, 3s));
  EXPECT_EQ(cancelsDuringClick, 0);

  // Collapse: the panel leaves inside the large window, and the window shrinks after it.
  companion.setRunStatus(S::idle());
  wait(200ms);
  clickAt(centreOf(panel->collapseButton()));
  ASSERT_TRUE(test::runUntil([&] { return !controller.isExpanded(); }, 3s));
  EXPECT_EQ(window->geometry().height(), 264) << "shrunk before the panel left";
  wait(100ms);
  save(grabRoot(shot), QStringLiteral("toolbar-5-collapsing.png"));
  ASSERT_TRUE(test::runUntil([&] { return window->geometry().height() == 24; }, 2s));
  EXPECT_EQ(window->geometry(), QRect(631, 0, 250, 24));
  wait(400ms);
  save(grabRoot(shot), QStringLiteral("toolbar-6-collapsed.png"));

  // Finished with success: the head smiles beside the island.
  companion.setRunStatus(S::finished(true));
  wait(500ms);
  save(grabRoot(QRect(606, 0, 300, 80)), QStringLiteral("toolbar-7-finished.png"));

  // An approval pending while the status is idle: the tray with the dimmed, pulsing eyes.
  companion.setRunStatus(S::idle());
  companion.setPendingApprovalTitle(QStringLiteral("Allow network access"));
  wait(600ms);
  EXPECT_EQ(window->geometry(), QRect(631, 0, 250, 64));
  save(grabRoot(QRect(606, 0, 300, 80)), QStringLiteral("toolbar-8-approval-while-idle.png"));
}

// A framed, ordinary window with a line edit that has the keyboard.
class Editor : public QWidget {
 public:
  Editor() {
    setWindowTitle(QStringLiteral("editor"));
    edit = new QLineEdit(this);
    edit->setGeometry(20, 20, 200, 30);
    resize(400, 200);
  }
  QLineEdit* edit;
};

TEST(ToolbarDesktopTest, HoldingTheShortcutWhileTypingGivesTheKeyboardBack) {
  xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500")});
  Editor editor;
  editor.move(500, 400);
  editor.show();
  editor.activateWindow();
  editor.edit->setFocus();
  ASSERT_TRUE(test::runUntil([&] { return editor.isActiveWindow() && editor.edit->hasFocus(); }));

  test::FakeCompanionModel companion;
  KestrinQtScreenProvider screens;
  KestrinToolbarController controller(companion, screens, Clock::system());
  controller.show();
  controller.beginTextEditing();
  wait(200ms);
  EXPECT_FALSE(controller.window()->isActiveWindow()) << "collapsed: no typing";

  controller.setExpanded(true);
  controller.beginTextEditing();
  ASSERT_TRUE(test::runUntil([&] { return controller.window()->isActiveWindow(); }, 3s));
  companion.setRunStatus(S::listening());
  ASSERT_TRUE(test::runUntil([&] { return editor.isActiveWindow(); }, 3s)) << "the keyboard went back";
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("ok")});
  ASSERT_TRUE(test::runUntil([&] { return editor.edit->text() == QStringLiteral("ok"); }, 3s));

  // A collapse gives it back as well.
  companion.setRunStatus(S::idle());
  controller.beginTextEditing();
  ASSERT_TRUE(test::runUntil([&] { return controller.window()->isActiveWindow(); }, 3s));
  controller.setExpanded(false);
  ASSERT_TRUE(test::runUntil([&] { return editor.isActiveWindow(); }, 3s));
}

}  // namespace
}  // namespace kestrin
