// The island and the cursor orb on the real X server over a light window, first without a
// compositor and then with one (xcompmgr): where none runs the windows are cut to their shapes and
// nothing beside them changes; where one runs the island, the head and the tray cast their
// shadows, and the orb shows its halo and glows around the ball. Each state is saved both ways to
// test-artifacts/ in the build folder as look-<state>-plain.png and look-<state>-composited.png,
// with the tray and the panel caught as they fade in. A compositor that goes or comes while the
// island is up is followed at once, without another placement (follow-<state>.png), and so is one
// that goes or comes while the orb's window is kept (orb-made-<way>-then-<way>-<when>.png).

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include "fakes/ui/FakeCompanionModel.h"
#include "platform/display/X11Compositor.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/TaskOutcome.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "support/CompositorProcess.h"
#include "support/X11TestScreen.h"
#include "ui/orb/KestrinCursorOrbManager.h"
#include "ui/orb/KestrinCursorOrbWindow.h"
#include "ui/orb/X11CursorOrbScreens.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::connection;
using test::grabRoot;
using test::wait;
using S = KestrinRunStatus;

const QColor kBackdrop(0xe8, 0xe4, 0xd8);

// A light window under the island and the orb.
class Backdrop : public QWidget {
 public:
  Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("backdrop"));
    resize(900, 600);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackdrop); }
};

bool compositorRunning() { return X11Compositor::running(connection(), X11Compositor::defaultScreenNumber()); }

// Moves the pointer away and shows backdrop under where the island and the orb stand; true once
// it is on the screen.
bool showBackdrop(Backdrop& backdrop) {
  test::xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("700")});
  backdrop.move(306, 0);
  backdrop.show();
  return test::runUntil([&] { return backdrop.windowHandle()->isExposed(); });
}

// Starts or stops the compositor and waits until the screen has one or has none. Check with
// ASSERT_NO_FATAL_FAILURE.
void setCompositor(test::CompositorProcess& compositor, bool on) {
  ASSERT_NO_FATAL_FAILURE(compositor.set(on));
  ASSERT_TRUE(test::runUntil([&] { return compositorRunning() == on; }, 5s));
}

// How much darker than the backdrop a pixel is (0: the backdrop itself).
int darkening(QPoint at) {
  const QColor c = grabRoot(QRect(at, QSize(1, 1))).pixelColor(0, 0);
  return (kBackdrop.red() + kBackdrop.green() + kBackdrop.blue()) - (c.red() + c.green() + c.blue());
}

// How far towards amber a pixel is from the backdrop: more red than blue beyond the backdrop's own.
int amberTint(QPoint at) {
  const QColor c = grabRoot(QRect(at, QSize(1, 1))).pixelColor(0, 0);
  return (c.red() - c.blue()) - (kBackdrop.red() - kBackdrop.blue());
}

// The controller's window, shown and exposed; null when it does not show.
KestrinIslandWindow* shownIsland(KestrinToolbarController& controller) {
  controller.show();
  KestrinIslandWindow* window = controller.window();
  const bool shown = test::runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
  return shown ? window : nullptr;
}

// Takes the island's states and the orb through one session and saves each picture under `way`.
void lookThrough(const QString& way, bool composited) {
  const auto save = [&](const QImage& image, const QString& state) {
    test::saveArtifact(image, QStringLiteral("test-artifacts"), QStringLiteral("look-%1-%2.png").arg(state, way));
  };
  const QRect shot(606, 0, 300, 90);
  const QRect panelShot(496, 0, 520, 430);

  test::FakeCompanionModel companion;
  KestrinQtScreenProvider screens;
  KestrinToolbarController controller(companion, screens, Clock::system());
  KestrinIslandWindow* window = shownIsland(controller);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->compositorRunning(), composited);
  EXPECT_EQ(controller.view()->isCompositing(), composited);
  wait(400ms);

  // Idle: the island 198 wide at x 657 to 855, the head out on its left.
  ASSERT_EQ(window->geometry(), QRect(631, 0, 250, 24));
  save(grabRoot(shot), QStringLiteral("island-idle"));
  const QPoint besideIsland(858, 12);
  const QPoint outsideHead(633, 12);
  if (composited) {
    EXPECT_GT(darkening(besideIsland), 12) << "the island's shadow";
    EXPECT_GT(darkening(outsideHead), 3) << "the head's shadow";
  } else {
    EXPECT_EQ(darkening(besideIsland), 0) << "cut to the island";
    EXPECT_EQ(darkening(outsideHead), 0) << "cut to the head";
  }

  // Working: the tray (x 690 to 822 below the island) slides down out of the island; with a
  // compositor it fades in as it comes.
  companion.setRunStatus(S::working(QStringLiteral("Thinking…")));
  wait(60ms);
  save(grabRoot(shot), QStringLiteral("tray-arriving"));
  wait(600ms);
  ASSERT_EQ(window->geometry(), QRect(631, 0, 250, 64));
  save(grabRoot(shot), QStringLiteral("tray-working"));
  const QPoint besideTray(687, 44);
  if (composited) {
    EXPECT_GT(darkening(besideTray), 8) << "the tray's shadow";
  } else {
    EXPECT_EQ(darkening(besideTray), 0);
  }

  // Expanded: the panel drops in (fading in with a compositor), then with an approval.
  controller.setExpanded(true);
  wait(70ms);
  save(grabRoot(panelShot), QStringLiteral("panel-arriving"));
  wait(600ms);
  save(grabRoot(panelShot), QStringLiteral("panel-expanded"));
  // An exchange above a composer grown to four lines.
  companion.setConversation(
      {{QUuid::createUuid(), ConversationEntry::Role::user, QStringLiteral("Rename the heading")},
       {QUuid::createUuid(), ConversationEntry::Role::assistant, QStringLiteral("Renamed it in notes-2.md.")}});
  controller.view()->setComposerText(QStringLiteral("one\ntwo\nthree\nfour"));
  wait(400ms);
  save(grabRoot(panelShot), QStringLiteral("panel-composer-four-lines"));
  // A draft longer than four lines: whole lines from their first letter, the end in view.
  controller.view()->setComposerText(QStringLiteral(
      "Please reach into the quarterly spreadsheet, copy the regional totals into the summary, "
      "then draft a message to everyone in procurement explaining the reconciliation discrepancies "
      "and attach the corrected workbook before lunchtime tomorrow morning"));
  wait(400ms);
  save(grabRoot(panelShot), QStringLiteral("panel-composer-long-draft"));
  controller.view()->setComposerText(QString());
  companion.setConversation({});
  wait(300ms);
  const QString title = QStringLiteral("Run git push --force origin main?");
  companion.setPendingApprovalTitle(title);
  companion.setRunStatus(S::needsApproval(title));
  wait(600ms);
  save(grabRoot(panelShot), QStringLiteral("panel-approval"));
  companion.setPendingApprovalTitle(std::nullopt);
  companion.setRunStatus(S::idle());
  controller.setExpanded(false);
  ASSERT_TRUE(test::runUntil([&] { return window->geometry().height() == 24; }, 3s));
  wait(400ms);

  // The orb: it glides from the top of the screen to an element over the backdrop and pulses.
  auto manager = std::make_shared<KestrinCursorOrbManager>(std::make_shared<X11CursorOrbScreens>(),
                                                           KestrinCursorOrbWindow::factory(Clock::system()),
                                                           Clock::system());
  auto action = test::start<bool>([](std::shared_ptr<KestrinCursorOrbManager> m) -> Task<bool> {
    co_await m->animateAction({700, 300, 40, 20}, {});
    co_return true;
  }(manager));
  ASSERT_TRUE(test::runUntil([&] { return manager->model() && manager->model()->pulseTrigger() == 1; }, 5s));
  wait(90ms);
  const QRect orbShot(660, 250, 120, 120);
  save(grabRoot(orbShot).scaled(240, 240), QStringLiteral("orb-pulse"));
  ASSERT_TRUE(test::runUntil([&] { return action->done; }, 5s));
  wait(400ms);
  save(grabRoot(orbShot).scaled(240, 240), QStringLiteral("orb-rest"));
  // 21 points from its centre, beyond the ball and its rim, lie the halo and the core's glows.
  const QPoint inTheGlow(720 + 21, 310);
  const QPoint farOut(720 + 52, 310);
  if (composited) {
    EXPECT_GT(amberTint(inTheGlow), 10) << "the halo and glows around the ball";
  } else {
    EXPECT_EQ(amberTint(inTheGlow), 0) << "cut to the ball";
  }
  EXPECT_LE(std::abs(darkening(farOut)), 3) << "the box around the orb is clear";
  ASSERT_TRUE(test::runUntil([&] { return !manager->model()->isVisible(); }, 3s));
  wait(400ms);
}

TEST(IslandLookDesktopTest, ShadowsFadesAndTheOrbWithoutAndWithACompositor) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1512, 982))
      << "the session's screen is set by the test's environment";
  Backdrop backdrop;
  ASSERT_TRUE(showBackdrop(backdrop));
  wait(300ms);

  ASSERT_FALSE(compositorRunning()) << "the session starts without a compositor";
  {
    SCOPED_TRACE("without a compositor");
    lookThrough(QStringLiteral("plain"), false);
  }

  QProcess compositor;
  compositor.start(QStringLiteral("xcompmgr"), {});
  ASSERT_TRUE(compositor.waitForStarted(5000)) << "xcompmgr (scripts/install-deps.sh)";
  ASSERT_TRUE(test::runUntil([] { return compositorRunning(); }, 5s));
  backdrop.update();
  wait(300ms);
  {
    SCOPED_TRACE("with a compositor");
    lookThrough(QStringLiteral("composited"), true);
  }
  compositor.terminate();
  compositor.waitForFinished(3000);
}

// Where the idle island stands (x 657 to 855 in the window at 631 to 881, 24 high): every pixel of
// the window beside the island and its head is the backdrop where no compositor blends it.
int pixelsBesideTheIdleIslandNotBackdrop() {
  const QImage shown = grabRoot(QRect(856, 0, 25, 24));
  int off = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) off += shown.pixelColor(x, y) != kBackdrop ? 1 : 0;
  }
  return off;
}

// The island placed with a compositor sees it go and come back; placed without one, sees one come
// and go. Each time, without another placement, the idle island takes the look of the new way.
TEST(IslandLookDesktopTest, TheIdleIslandFollowsACompositorThatComesOrGoes) {
  Backdrop backdrop;
  ASSERT_TRUE(showBackdrop(backdrop));
  test::CompositorProcess compositor;
  const QPoint besideIsland(858, 12);
  const QPoint outsideHead(633, 12);

  for (const bool placedComposited : {true, false}) {
    SCOPED_TRACE(placedComposited ? "placed with a compositor" : "placed without one");
    ASSERT_NO_FATAL_FAILURE(setCompositor(compositor, placedComposited));
    backdrop.update();
    wait(300ms);
    test::FakeCompanionModel companion;
    KestrinQtScreenProvider screens;
    KestrinToolbarController controller(companion, screens, Clock::system());
    KestrinIslandWindow* window = shownIsland(controller);
    ASSERT_NE(window, nullptr);
    wait(400ms);
    ASSERT_EQ(window->compositorRunning(), placedComposited);

    for (const bool composited : {!placedComposited, placedComposited}) {
      ASSERT_NO_FATAL_FAILURE(setCompositor(compositor, composited));
      EXPECT_TRUE(test::runUntil([&] { return window->compositorRunning() == composited; }, 3s));
      EXPECT_EQ(controller.view()->isCompositing(), composited);
      wait(600ms);
      test::saveArtifact(grabRoot(QRect(606, 0, 300, 60)), QStringLiteral("test-artifacts"),
                         QStringLiteral("follow-placed-%1-then-%2.png")
                             .arg(placedComposited ? QStringLiteral("composited") : QStringLiteral("plain"),
                                  composited ? QStringLiteral("composited") : QStringLiteral("plain")));
      EXPECT_EQ(window->geometry(), QRect(631, 0, 250, 24)) << "no placement was needed";
      if (composited) {
        EXPECT_GT(darkening(besideIsland), 12) << "the island's shadow";
        EXPECT_GT(darkening(outsideHead), 3) << "the head's shadow";
      } else {
        EXPECT_EQ(darkening(outsideHead), 0) << "cut to the head";
        EXPECT_EQ(pixelsBesideTheIdleIslandNotBackdrop(), 0) << "cut to the island, nothing black beside it";
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(setCompositor(compositor, false));
}

// The pixels of the orb's box (where its window stands) that are black: none where the box shows
// the backdrop around the orb, as it must wherever the orb is not drawn.
int blackPixelsAround(const QRect& box) {
  const QImage shown = grabRoot(box);
  int black = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      black += c.red() + c.green() + c.blue() < 60 ? 1 : 0;
    }
  }
  return black;
}

// The orb made with a compositor sees it stop, and made without one sees one start; its window is
// kept for the next action, which shows the orb the new way: never a black box around it.
TEST(IslandLookDesktopTest, TheOrbFollowsACompositorThatComesOrGoes) {
  Backdrop backdrop;
  ASSERT_TRUE(showBackdrop(backdrop));
  test::CompositorProcess compositor;
  // The backdrop is drawn again under the new way before the orb is looked at.
  const auto setCompositorUnderOrb = [&](bool on) {
    ASSERT_NO_FATAL_FAILURE(setCompositor(compositor, on));
    backdrop.update();
    wait(300ms);
  };
  // An action on an element centred at (720, 310), over the backdrop; returns once it pulsed.
  const auto act = [](const std::shared_ptr<KestrinCursorOrbManager>& manager) {
    auto action = test::start<bool>([](std::shared_ptr<KestrinCursorOrbManager> m) -> Task<bool> {
      co_await m->animateAction({700, 300, 40, 20}, {});
      co_return true;
    }(manager));
    return test::runUntil([&] { return action->done; }, 5s);
  };
  const QPoint centre(720, 310);

  for (const bool madeComposited : {true, false}) {
    SCOPED_TRACE(madeComposited ? "made with a compositor" : "made without one");
    ASSERT_NO_FATAL_FAILURE(setCompositorUnderOrb(madeComposited));
    // The orb stays up after an action until the test takes it off the screen.
    KestrinCursorOrbManager::Timings timings;
    timings.autoHide = 10min;
    auto manager = std::make_shared<KestrinCursorOrbManager>(std::make_shared<X11CursorOrbScreens>(),
                                                             KestrinCursorOrbWindow::factory(Clock::system()),
                                                             Clock::system(), timings);
    ASSERT_TRUE(act(manager));
    auto* window = dynamic_cast<KestrinCursorOrbWindow*>(manager->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->isBlended(), madeComposited);

    for (const bool composited : {!madeComposited, madeComposited}) {
      const QString way = composited ? QStringLiteral("composited") : QStringLiteral("plain");
      ASSERT_NO_FATAL_FAILURE(setCompositorUnderOrb(composited));
      // While the orb still shows, and at the next action in the same window.
      EXPECT_TRUE(test::runUntil([&] { return window->isBlended() == composited; }, 3s));
      for (const char* when : {"showing", "next-action"}) {
        if (QLatin1String(when) == QLatin1String("next-action")) {
          manager->concealForScreenshot();
          ASSERT_FALSE(window->isOnScreen());
          ASSERT_TRUE(act(manager));
          EXPECT_EQ(manager->window(), window) << "the window is kept";
        }
        ASSERT_TRUE(window->isOnScreen());
        const QRect box(window->geometry());
        EXPECT_TRUE(box.contains(centre));
        const QPoint inTheGlow = centre + QPoint(21, 0);
        // The screen shows the new way once the window has been drawn again.
        test::runUntil([&] {
          return blackPixelsAround(box) == 0 && darkening(box.topLeft() + QPoint(1, 1)) == 0 &&
                 (composited ? amberTint(inTheGlow) > 10 : amberTint(inTheGlow) == 0);
        }, 3s);
        const QImage shot = grabRoot(box.adjusted(-8, -8, 8, 8));
        test::saveArtifact(shot.scaled(shot.size() * 2), QStringLiteral("test-artifacts"),
                           QStringLiteral("orb-made-%1-then-%2-%3.png")
                               .arg(madeComposited ? QStringLiteral("composited") : QStringLiteral("plain"), way,
                                    QString::fromLatin1(when)));
        EXPECT_EQ(blackPixelsAround(box), 0) << when << ": a black box around the orb";
        EXPECT_EQ(darkening(box.topLeft() + QPoint(1, 1)), 0) << when << ": the box's corner shows the backdrop";
        EXPECT_GT(amberTint(centre), 40) << when << ": the orb shows";
        if (composited) {
          EXPECT_GT(amberTint(inTheGlow), 10) << when << ": the halo and glows";
        } else {
          EXPECT_EQ(amberTint(inTheGlow), 0) << when << ": cut to the ball";
        }
      }
    }
    manager->concealForScreenshot();
  }
  ASSERT_NO_FATAL_FAILURE(setCompositorUnderOrb(false));
}

}  // namespace
}  // namespace kestrin
