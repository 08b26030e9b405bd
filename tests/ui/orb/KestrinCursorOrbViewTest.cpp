// The orb's drawn state over time (glide, fade, pulse) and the shape its window is cut to.

#include <gtest/gtest.h>

#include <set>

#include "ui/orb/KestrinCursorOrbPresentation.h"
#include "ui/orb/KestrinCursorOrbView.h"
#include "ui/style/KestrinAnimation.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using P = KestrinCursorOrbPresentation;
const P::TimePoint t0{};

// The orb moves by the views' timing curves and springs.
TEST(CursorOrbAnimation, EasingsRunFromZeroToOneWithTheirShapes) {
  const auto easeInOut = [](double t) { return KestrinTimingCurve::easeInOut().value(t); };
  const auto easeOut = [](double t) { return KestrinTimingCurve::easeOut().value(t); };
  const auto easeIn = [](double t) { return KestrinTimingCurve::easeIn().value(t); };
  for (const auto& f : {KestrinTimingCurve::easeInOut(), KestrinTimingCurve::easeOut(), KestrinTimingCurve::easeIn()}) {
    EXPECT_NEAR(f.value(0), 0, 1e-6);
    EXPECT_NEAR(f.value(1), 1, 1e-6);
  }
  EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-6);
  EXPECT_LT(easeInOut(0.2), 0.2);
  EXPECT_GT(easeOut(0.2), 0.3);
  EXPECT_LT(easeIn(0.5), 0.35);
}

TEST(CursorOrbAnimation, ASpringStartsWhereItIsAndSettlesOnItsTarget) {
  const KestrinSpring spring{0.16, 0.55};
  EXPECT_NEAR(spring.at(1.0, 0, 0.82, 0).value, 1.0, 1e-9);
  EXPECT_NEAR(spring.at(1.0, 3, 0.82, 0).velocity, 3, 1e-9);
  // Underdamped: it overshoots below the target once, then settles.
  EXPECT_LT(spring.at(1.0, 0, 0.82, 0.1).value, 0.82);
  EXPECT_NEAR(spring.at(1.0, 0, 0.82, 1.0).value, 0.82, 1e-4);
  const KestrinSpring critical{0.3, 1.0};
  EXPECT_NEAR(critical.at(0, 0, 1, 2).value, 1, 1e-6);
  EXPECT_GT(critical.at(0, 0, 1, 0.1).value, 0);
}

TEST(CursorOrbPresentation, GlidesEaseInAndOutToTheTargetAndJumpsWithoutAGlide) {
  P p({0, 0}, true);
  p.positionChanged({100, 200}, 0.4, t0);
  EXPECT_EQ(p.frameAt(t0).position, QPointF(0, 0));
  EXPECT_NEAR(p.frameAt(t0 + 200ms).position.x(), 50, 1e-6);  // halfway in time is halfway
  EXPECT_LT(p.frameAt(t0 + 40ms).position.x(), 10);          // slow to start
  EXPECT_EQ(p.frameAt(t0 + 400ms).position, QPointF(100, 200));
  EXPECT_TRUE(p.isAnimating(t0 + 399ms));
  EXPECT_FALSE(p.isAnimating(t0 + 400ms));
  // A new glide mid-way starts from where the orb is drawn.
  p.positionChanged({0, 0}, 0.4, t0 + 200ms);
  EXPECT_NEAR(p.frameAt(t0 + 200ms).position.x(), 50, 1e-6);
  p.positionChanged({7, 7}, std::nullopt, t0 + 300ms);
  EXPECT_EQ(p.frameAt(t0 + 300ms).position, QPointF(7, 7));
}

TEST(CursorOrbPresentation, VisibilityFadesOverAFewFrames) {
  P p({0, 0}, false);
  EXPECT_EQ(p.frameAt(t0).opacity, 0);  // a hidden orb draws nothing
  p.visibleChanged(true, t0);
  EXPECT_EQ(p.frameAt(t0).opacity, 0);
  EXPECT_NEAR(p.frameAt(t0 + 75ms).opacity, 0.5, 1e-6);
  EXPECT_EQ(p.frameAt(t0 + 150ms).opacity, 1);
  // Hidden again before the fade-in ends: the fade-out starts from where it got to.
  P q({0, 0}, false);
  q.visibleChanged(true, t0);
  q.visibleChanged(false, t0 + 75ms);
  EXPECT_NEAR(q.frameAt(t0 + 75ms).opacity, 0.5, 1e-6);
  EXPECT_EQ(q.frameAt(t0 + 225ms).opacity, 0);
}

TEST(CursorOrbPresentation, APulseDipsTheCoreAndSendsOutAFadingRing) {
  P p({0, 0}, true);
  EXPECT_EQ(p.frameAt(t0).pulseScale, 1.0);
  EXPECT_EQ(p.frameAt(t0).ringOpacity, 0);
  p.pulseTriggerChanged(1, t0);
  const P::Frame start = p.frameAt(t0);
  EXPECT_EQ(start.pulseScale, 1.0);
  EXPECT_EQ(start.ringScale, 0.72);
  EXPECT_EQ(start.ringOpacity, 0.86);
  // The core dips towards 0.82 and springs back to 1; the ring widens to 2.2 as it fades.
  double lowest = 1;
  for (auto t = 0ms; t < 300ms; t += 5ms) lowest = std::min(lowest, p.frameAt(t0 + t).pulseScale);
  EXPECT_LT(lowest, 0.9);
  EXPECT_GT(lowest, 0.7);
  const P::Frame mid = p.frameAt(t0 + 140ms);
  EXPECT_GT(mid.ringScale, 1.5);
  EXPECT_LT(mid.ringOpacity, 0.3);
  const P::Frame end = p.frameAt(t0 + 280ms);
  EXPECT_EQ(end.ringScale, 2.2);
  EXPECT_EQ(end.ringOpacity, 0);
  EXPECT_NEAR(p.frameAt(t0 + 900ms).pulseScale, 1.0, 1e-3);
  EXPECT_FALSE(p.isAnimating(t0 + 900ms));
}

TEST(CursorOrbPresentation, EachNewCounterValuePulsesOnceAndRestartsTheRing) {
  P p({0, 0}, true);
  p.pulseTriggerChanged(1, t0);
  p.pulseTriggerChanged(1, t0 + 100ms);  // the same value: no new pulse
  EXPECT_GT(p.frameAt(t0 + 100ms).ringScale, 1.4);
  p.pulseTriggerChanged(2, t0 + 100ms);
  EXPECT_EQ(p.frameAt(t0 + 100ms).ringScale, 0.72);
  EXPECT_EQ(p.frameAt(t0 + 100ms).ringOpacity, 0.86);
  EXPECT_EQ(p.lastPulseTrigger(), 2);
}

// The rectangles as a set of pixels.
std::set<std::pair<int, int>> pixels(const std::vector<QRect>& rects) {
  std::set<std::pair<int, int>> out;
  for (const QRect& r : rects) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) EXPECT_TRUE(out.emplace(x, y).second) << "overlap at " << x << "," << y;
    }
  }
  return out;
}

TEST(CursorOrbShape, TheWindowShowsTheBallAndDuringAPulseItsRing) {
  P::Frame hidden;
  EXPECT_TRUE(KestrinCursorOrbView::shapeRectangles(hidden, 1).empty());

  P::Frame rest;
  rest.position = {0, 0};
  rest.opacity = 1;
  const auto ball = pixels(KestrinCursorOrbView::shapeRectangles(rest, 1));
  // A disc of radius 16 around the box's centre (32, 32).
  EXPECT_NEAR(double(ball.size()), 3.14159 * 16 * 16, 40);
  EXPECT_TRUE(ball.count({32, 32}));
  EXPECT_TRUE(ball.count({17, 32}));
  EXPECT_FALSE(ball.count({15, 32}));
  EXPECT_FALSE(ball.count({32, 15}));

  P::Frame pulsing = rest;
  pulsing.ringScale = 2.0;  // radius 26
  pulsing.ringOpacity = 0.5;
  const auto withRing = pixels(KestrinCursorOrbView::shapeRectangles(pulsing, 1));
  EXPECT_TRUE(withRing.count({32 - 26, 32}));
  EXPECT_TRUE(withRing.count({32, 32 + 26}));
  EXPECT_FALSE(withRing.count({32 - 21, 32}));  // between the ball and the ring
  pulsing.ringOpacity = 0.1;
  EXPECT_EQ(pixels(KestrinCursorOrbView::shapeRectangles(pulsing, 1)), ball);

  // On a screen of pixel ratio 2 the box has twice the pixels.
  const auto doubled = pixels(KestrinCursorOrbView::shapeRectangles(rest, 2));
  EXPECT_NEAR(double(doubled.size()), 4 * 3.14159 * 16 * 16, 120);

  // The ring is stroked 2 points wide: 4 pixels across its middle row at ratio 2.
  pulsing.ringOpacity = 0.5;
  int across = 0;
  for (const auto& [x, y] : pixels(KestrinCursorOrbView::shapeRectangles(pulsing, 2))) across += y == 63 && x < 20;
  EXPECT_EQ(across, 4);
}

}  // namespace
}  // namespace kestrin
