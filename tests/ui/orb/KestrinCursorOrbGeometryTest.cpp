// Where the orb aims, where it starts and how long it glides.

#include <gtest/gtest.h>

#include "platform/display/X11WorkArea.h"
#include "ui/orb/KestrinCursorOrbGeometry.h"

namespace kestrin {
namespace {

namespace geometry = KestrinCursorOrbGeometry;

TEST(CursorOrbGeometry, TravelDurationIsTheDistanceAtItsSpeedWithinItsLimits) {
  struct Case {
    QPointF from, to;
    double seconds;
  };
  for (const Case& c : {Case{{0, 0}, {0, 0}, 0.18}, Case{{0, 0}, {396, 0}, 0.18}, Case{{0, 0}, {660, 0}, 0.3},
                        Case{{100, 100}, {400, 500}, 0.227272}, Case{{0, 0}, {990, 0}, 0.45}, Case{{0, 0}, {2000, 0}, 0.45}}) {
    EXPECT_NEAR(geometry::travelDuration(c.from, c.to), c.seconds, 1e-5) << c.to.x() << "," << c.to.y();
  }
}

TEST(CursorOrbGeometry, PointsAreTheFrameCentreAndRelativeToTheScreen) {
  EXPECT_EQ(geometry::appKitPoint({10, 20, 31, 41}), QPointF(25.5, 40.5));
  EXPECT_EQ(geometry::localPoint({2000, 50}, {1920, 0, 1280, 1024}), QPointF(80, 50));
  // A panel at the top and one at the left: the free area's top centre, 8 below its top.
  const KestrinCursorOrbScreen screen{{1920, 100, 1280, 1024}, {1970, 130, 1230, 994}};
  EXPECT_EQ(geometry::homePoint(screen), QPointF(50 + 615, 38));
}

TEST(CursorOrbGeometry, AScreenHoldsItsTopAndLeftEdgesButNotItsBottomAndRight) {
  const std::vector<KestrinCursorOrbScreen> screens = {{{0, 0, 1920, 1080}, {}}, {{1920, 0, 1280, 1024}, {}}};
  struct Case {
    QPointF p;
    int screen;  // -1: none
  };
  for (const Case& c : {Case{{0, 0}, 0}, Case{{1919.5, 1079}, 0}, Case{{1920, 0}, 1}, Case{{1920, 1023.9}, 1},
                        Case{{1920, 1024}, -1}, Case{{3200, 10}, -1}, Case{{-1, 10}, -1}}) {
    const auto found = geometry::screenContaining(c.p, screens);
    if (c.screen < 0) {
      EXPECT_FALSE(found) << c.p.x() << "," << c.p.y();
    } else {
      EXPECT_EQ(found, screens[static_cast<std::size_t>(c.screen)]) << c.p.x() << "," << c.p.y();
    }
  }
}

// A monitor's free area: the window manager's one work area cut to the monitor.
TEST(CursorOrbScreens, AMonitorsFreeAreaIsTheWorkAreaCutToIt) {
  const X11Rect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024};
  struct Case {
    std::optional<X11Rect> workArea;
    X11Rect monitor, free;
  };
  for (const Case& c : {
           Case{std::nullopt, left, left},                                 // no work area published
           Case{X11Rect{0, 30, 3200, 1050}, left, {0, 30, 1920, 1050}},    // a panel across the top
           Case{X11Rect{0, 30, 3200, 1050}, right, {1920, 30, 1280, 994}},
           Case{X11Rect{0, 0, 1900, 1080}, left, {0, 0, 1900, 1080}},     // a dock on the right of the left one
           Case{X11Rect{0, 0, 1900, 1080}, right, right},                 // misses the monitor: all of it
       }) {
    EXPECT_EQ(X11WorkArea::ofMonitor(c.workArea, c.monitor), c.free) << c.monitor.x << " " << c.free.width;
  }
}

}  // namespace
}  // namespace kestrin
