// The orb manager's sequence and states against fake screens and windows on a manual clock.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "fakes/ui/FakeCursorOrbScreens.h"
#include "fakes/ui/FakeCursorOrbWindow.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"
#include "ui/orb/KestrinCursorOrbManager.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::FakeCursorOrbScreens;
using test::FakeCursorOrbWindow;
using test::FakeCursorOrbWindowLog;

// Left: a panel takes the top 30 pixels. Right: no panel.
const KestrinCursorOrbScreen kLeft{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}};
const KestrinCursorOrbScreen kRight{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};

class CursorOrbManagerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::shared_ptr<FakeCursorOrbScreens> screens = [] {
    auto s = std::make_shared<FakeCursorOrbScreens>();
    s->list = {kLeft, kRight};
    return s;
  }();
  std::shared_ptr<FakeCursorOrbWindowLog> log = std::make_shared<FakeCursorOrbWindowLog>();
  std::shared_ptr<KestrinCursorOrbManager> manager =
      std::make_shared<KestrinCursorOrbManager>(screens, FakeCursorOrbWindow::factory(log, clock), clock);

  ~CursorOrbManagerTest() override {
    manager.reset();
    destroyAllSpawned();
  }

  // Moves time a millisecond at a time, letting every resumed task run at each step, so each
  // wait starts exactly when the step before it ended.
  void advance(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 1ms) {
      clock.advance(1ms);
      for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents();
    }
  }
  std::shared_ptr<test::Outcome<bool>> act(DesktopRect frame, std::stop_token token = {}) {
    return test::start<bool>(run(manager, frame, token));
  }
  static Task<bool> run(std::shared_ptr<KestrinCursorOrbManager> m, DesktopRect frame, std::stop_token token) {
    co_await m->animateAction(frame, token);
    co_return true;
  }
  // Runs an action to its end; returns how long it took, in milliseconds.
  long actToEnd(DesktopRect frame) {
    const auto start = clock.now();
    auto out = act(frame);
    for (int i = 0; i < 2000 && !out->done; ++i) advance(1ms);
    EXPECT_TRUE(out->done);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
  }
  FakeCursorOrbWindow* window() const { return dynamic_cast<FakeCursorOrbWindow*>(manager->window()); }
  QStringList linesFrom(qsizetype from) const { return log->lines.mid(from); }
};

// A frame centred on (120, 510).
constexpr DesktopRect kButton{100, 500, 40, 20};

TEST_F(CursorOrbManagerTest, FirstActionAppearsAtTheHomePointWaitsGlidesPulsesAndReturns) {
  // Home: the centre of the free area, 8 below its top. Glide: from (960, 38) to (120, 510) is
  // 963.5 pixels, 438 ms at 2200 per second.
  EXPECT_EQ(actToEnd(kButton), 80 + 438 + 150);
  EXPECT_EQ(log->lines, (QStringList{
                            "0 w1 built 0,0 1920x1080",
                            "0 w1 position 960,38",
                            "0 w1 visible",
                            "0 w1 front",
                            "80 w1 position 120,510 glide 438",
                            "518 w1 pulse 1",
                        }));
  // The orb hides 1.5 s after the action; the window leaves the screen when the fade is over.
  const auto mark = log->lines.size();
  advance(1499ms);
  EXPECT_EQ(log->lines.size(), mark);
  advance(1ms);
  advance(250ms);
  EXPECT_EQ(linesFrom(mark), (QStringList{"2168 w1 invisible", "2418 w1 out"}));
  EXPECT_FALSE(window()->isOnScreen());
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(CursorOrbManagerTest, ASecondActionGlidesOnFromWhereTheFirstLeftTheOrb) {
  actToEnd(kButton);
  advance(1000ms);
  const auto mark = log->lines.size();
  // 660 pixels to the right: 300 ms, with no appearance pause.
  EXPECT_EQ(actToEnd({760, 500, 40, 20}), 300 + 150);
  EXPECT_EQ(linesFrom(mark), (QStringList{"1668 w1 front", "1668 w1 position 780,510 glide 300", "1968 w1 pulse 2"}));
  // The auto-hide starts again from the second action: nothing at 1.5 s after the first.
  advance(1499ms);
  EXPECT_TRUE(window()->isOnScreen());
  EXPECT_TRUE(manager->model()->isVisible());
  advance(1ms);
  EXPECT_FALSE(manager->model()->isVisible());
}

TEST_F(CursorOrbManagerTest, GlidesTakeAtLeastAndAtMostTheirLimits) {
  actToEnd(kButton);
  // The same target again: the shortest glide. Then the far corner of the screen, 1866 pixels
  // away: the longest.
  EXPECT_EQ(actToEnd(kButton), 180 + 150);
  EXPECT_EQ(actToEnd({1890, 1060, 20, 20}), 450 + 150);
  EXPECT_EQ(log->built, 1);
}

TEST_F(CursorOrbManagerTest, AnActionOnAnotherScreenMovesTheOrbToANewWindowThere) {
  actToEnd(kButton);
  const auto mark = log->lines.size();
  auto out = act({2500, 300, 100, 40});  // centre (2550, 320), on the right screen
  ASSERT_EQ(log->built, 2);
  EXPECT_EQ(manager->cachedScreenFrame(), kRight.frame);
  advance(1ms);  // the old window is taken down after the current step
  EXPECT_EQ(linesFrom(mark), (QStringList{
                                 "668 w2 built 1920,0 1280x1024",
                                 "668 w2 position 640,8",
                                 "668 w2 visible",
                                 "668 w2 front",
                                 "668 w1 out",
                                 "668 w1 destroyed",
                             }));
  advance(80ms);
  // From the right screen's home point (640, 8) to (630, 320) in its window: the shortest glide.
  EXPECT_EQ(log->lines.last(), "748 w2 position 630,320 glide 180");
  EXPECT_EQ(log->live, 1);
}

TEST_F(CursorOrbManagerTest, AFrameOnNoScreenIsDrawnInTheMainScreensWindow) {
  screens->main = kRight;
  auto out = act({-300, -300, 10, 10});
  EXPECT_EQ(manager->cachedScreenFrame(), kRight.frame);
  advance(80ms);
  // (-295, -295) in the right screen's window points: off its left, far away.
  EXPECT_EQ(log->lines.last(), "80 w1 position -2215,-295 glide 450");
}

TEST_F(CursorOrbManagerTest, WithoutScreensAnActionReturnsAtOnce) {
  screens->list.clear();
  EXPECT_EQ(actToEnd(kButton), 0);
  EXPECT_EQ(log->built, 0);
  EXPECT_EQ(clock.pending(), 0u);
  manager->concealForScreenshot();
  manager->revealAfterScreenshot();
  EXPECT_TRUE(log->lines.isEmpty());
}

TEST_F(CursorOrbManagerTest, AScreenshotHidesTheShownOrbAtOnceAndShowsItAgainForAnotherHideDelay) {
  actToEnd(kButton);  // ends at 668
  advance(1000ms);
  const auto mark = log->lines.size();
  manager->concealForScreenshot();
  EXPECT_FALSE(window()->isOnScreen());
  EXPECT_TRUE(manager->model()->isVisible());  // the model keeps its state
  // While concealed the auto-hide does not run.
  advance(1000ms);
  manager->revealAfterScreenshot();
  EXPECT_EQ(linesFrom(mark), (QStringList{"1668 w1 out", "2668 w1 front"}));
  advance(1499ms);
  EXPECT_TRUE(manager->model()->isVisible());
  advance(1ms);
  EXPECT_FALSE(manager->model()->isVisible());
  // A second reveal without a conceal does nothing.
  const auto later = log->lines.size();
  advance(250ms);
  manager->revealAfterScreenshot();
  EXPECT_EQ(linesFrom(later), QStringList{"4418 w1 out"});
}

TEST_F(CursorOrbManagerTest, AScreenshotWhileTheOrbIsHiddenOrFadingBringsNothingBack) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;  // since the action ended
  };
  for (const Case& c : {Case{"fading", 1600ms}, Case{"hidden", 2000ms}}) {
    manager = std::make_shared<KestrinCursorOrbManager>(screens, FakeCursorOrbWindow::factory(log, clock), clock);
    actToEnd(kButton);
    advance(c.after);
    manager->concealForScreenshot();
    EXPECT_FALSE(window()->isOnScreen()) << c.name;
    manager->revealAfterScreenshot();
    advance(3000ms);
    EXPECT_FALSE(window()->isOnScreen()) << c.name;
    EXPECT_FALSE(manager->model()->isVisible()) << c.name;
  }
}

TEST_F(CursorOrbManagerTest, AnActionDuringTheFadeKeepsTheWindowUp) {
  actToEnd(kButton);  // ends at 668; the fade runs from 2168 to 2418
  advance(1600ms);
  ASSERT_FALSE(manager->model()->isVisible());
  const auto mark = log->lines.size();
  auto out = act({760, 500, 40, 20});
  advance(400ms);
  // The orb comes into view again from the home point; the old fade's end takes nothing down.
  EXPECT_EQ(linesFrom(mark).mid(0, 3), (QStringList{"2268 w1 position 960,38", "2268 w1 visible", "2268 w1 front"}));
  EXPECT_TRUE(log->lines.filter(QStringLiteral(" out")).isEmpty());
  EXPECT_TRUE(window()->isOnScreen());
  EXPECT_EQ(log->built, 1);
}

TEST_F(CursorOrbManagerTest, AStoppedCallerCutsTheWaitsShortAndTheSequenceStillEnds) {
  std::stop_source stop;
  auto out = act(kButton, stop.get_token());
  advance(10ms);
  stop.request_stop();
  advance(1ms);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(log->lines.mid(4), (QStringList{"11 w1 position 120,510 glide 438", "11 w1 pulse 1"}));
  // The auto-hide is still scheduled from the end.
  advance(1500ms);
  EXPECT_FALSE(manager->model()->isVisible());
}

TEST_F(CursorOrbManagerTest, AManagerGoneBeforeItsTimersLeavesThemHarmless) {
  actToEnd(kButton);
  advance(1500ms);  // the fade has begun
  manager.reset();
  advance(2000ms);  // the fade's end and any task find no manager
  EXPECT_EQ(log->live, 0);
}

}  // namespace
}  // namespace kestrin
