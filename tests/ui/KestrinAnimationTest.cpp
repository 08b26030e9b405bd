#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "ui/style/KestrinAnimation.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

TEST(KestrinAnimationTest, TimingCurves) {
  const KestrinTimingCurve curves[] = {KestrinTimingCurve::linear(), KestrinTimingCurve::easeIn(),
                                       KestrinTimingCurve::easeOut(), KestrinTimingCurve::easeInOut()};
  for (const KestrinTimingCurve& c : curves) {
    EXPECT_EQ(c.value(0), 0);
    EXPECT_EQ(c.value(1), 1);
    EXPECT_EQ(c.value(-0.5), 0);
    EXPECT_EQ(c.value(1.5), 1);
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
      const double v = c.value(i / 100.0);
      EXPECT_GE(v, last - 1e-9);  // these four never go back
      last = v;
    }
  }
  EXPECT_NEAR(KestrinTimingCurve::linear().value(0.3), 0.3, 1e-6);
  EXPECT_NEAR(KestrinTimingCurve::easeInOut().value(0.5), 0.5, 1e-6);
  // Ease-in starts slow, ease-out starts fast; the CSS curves' known values.
  EXPECT_NEAR(KestrinTimingCurve::easeIn().value(0.5), 0.3153, 1e-3);
  EXPECT_NEAR(KestrinTimingCurve::easeOut().value(0.5), 0.6847, 1e-3);
  EXPECT_NEAR(KestrinTimingCurve::easeInOut().slope(0.5), 1.5 / 0.87, 1e-6);  // dy/ds over dx/ds at s = 0.5
}

TEST(KestrinAnimationTest, SpringsSettleAndOvershootByTheirDamping) {
  // The island's spring (0.25 s, 0.85) overshoots a little; the overlay's (0.2 s, 0.6) more;
  // a critically damped one not at all.
  struct Case {
    KestrinSpring spring;
    double minOvershoot, maxOvershoot;
  } cases[] = {
      {{0.25, 0.85}, 0.001, 0.05},
      {{0.2, 0.6}, 0.05, 0.15},
      {{0.3, 1.0}, 0, 1e-9},
      {{0.3, 1.5}, 0, 1e-9},
  };
  for (const Case& c : cases) {
    double peak = 0;
    for (double t = 0; t <= 2; t += 0.001) peak = std::max(peak, c.spring.at(0, 0, 1, t).value);
    EXPECT_GE(peak - 1, c.minOvershoot - 1e-6) << c.spring.dampingFraction;
    EXPECT_LE(peak - 1, c.maxOvershoot) << c.spring.dampingFraction;
    const auto end = c.spring.at(0, 0, 1, 3);
    EXPECT_NEAR(end.value, 1, 1e-3);
    EXPECT_NEAR(end.velocity, 0, 1e-2);
    // The velocity is the derivative of the position.
    const double h = 1e-6;
    for (double t : {0.0, 0.05, 0.12}) {
      const double numeric = (c.spring.at(0, 0.7, 1, t + h).value - c.spring.at(0, 0.7, 1, t).value) / h;
      EXPECT_NEAR(c.spring.at(0, 0.7, 1, t).velocity, numeric, 1e-3 * std::max(1.0, std::abs(numeric)));
    }
  }
}

TEST(KestrinAnimationTest, ARetargetedSpringKeepsItsVelocity) {
  KestrinManualAnimationDriver driver(10ms);
  KestrinAnimatedValue v(driver, 0);
  const KestrinAnimation spring = KestrinAnimations::spring(0.25, 0.85);
  v.animateTo(100, spring);
  driver.advance(60ms);
  const double value = v.value();
  const double velocity = v.velocity();
  ASSERT_GT(velocity, 100);  // well on its way
  // Turn round: the value neither jumps nor stops dead; it carries on forward and then turns.
  v.animateTo(-50, spring);
  EXPECT_DOUBLE_EQ(v.value(), value);
  EXPECT_DOUBLE_EQ(v.velocity(), velocity);
  driver.advance(1ms);
  EXPECT_GT(v.value(), value);
  EXPECT_NEAR(v.value(), value + velocity * 0.001, 0.5);
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(v.value(), -50);
  EXPECT_EQ(v.velocity(), 0);
  EXPECT_FALSE(v.isAnimating());
}

TEST(KestrinAnimationTest, CurveAnimationsEndOnTimeAndRepeat) {
  KestrinManualAnimationDriver driver(10ms);
  KestrinAnimatedValue v(driver, 0);
  std::vector<double> seen;
  v.setOnChange([&seen](double x) { seen.push_back(x); });
  v.animateTo(10, KestrinAnimations::easeInOut(0.12));
  driver.advance(60ms);
  EXPECT_NEAR(v.value(), 5, 1e-6);  // half the time, half the way (symmetric curve)
  driver.advance(60ms);
  EXPECT_EQ(v.value(), 10);
  EXPECT_FALSE(v.isAnimating());
  const std::size_t frames = seen.size();
  driver.advance(100ms);
  EXPECT_EQ(seen.size(), frames);  // at rest: no more frames reach it

  // The approval pulse: 1 to 0.45 over 1.1 s and back, forever.
  KestrinAnimatedValue pulse(driver, 1);
  pulse.animateTo(0.45, KestrinAnimations::repeatingAutoreversed(KestrinAnimations::easeInOut(1.1)));
  driver.advance(1100ms);
  EXPECT_NEAR(pulse.value(), 0.45, 1e-6);
  driver.advance(1100ms);
  EXPECT_NEAR(pulse.value(), 1, 1e-6);
  driver.advance(550ms);
  EXPECT_NEAR(pulse.value(), 0.725, 1e-6);
  EXPECT_TRUE(pulse.isAnimating());
  pulse.set(1);
  EXPECT_FALSE(pulse.isAnimating());

  // Asking for where it rests does nothing; a zero-length animation jumps.
  v.animateTo(10, KestrinAnimations::easeIn(0.15));
  EXPECT_FALSE(v.isAnimating());
  v.animateTo(3, KestrinAnimations::linear(0));
  EXPECT_EQ(v.value(), 3);
  EXPECT_FALSE(v.isAnimating());
}

TEST(KestrinAnimationTest, AClockDriverAsksForFramesOnlyWhileSomethingMoves) {
  ManualClock clock;
  KestrinClockAnimationDriver driver(clock, 16ms);
  KestrinAnimatedValue a(driver, 0);
  EXPECT_EQ(clock.pending(), 0u);
  int frames = 0;
  a.setOnChange([&frames](double) { ++frames; });
  a.animateTo(1, KestrinAnimations::linear(0.1));
  EXPECT_EQ(clock.pending(), 1u);
  // A motion from rest gets its first frame as soon as the work that started it is done; the
  // next ones follow one interval apart.
  EXPECT_EQ(clock.nextDue(), std::optional<Clock::Duration>(0ms));
  clock.advance(0ms);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(clock.nextDue(), std::optional<Clock::Duration>(16ms));
  clock.advance(48ms);
  EXPECT_EQ(frames, 4);
  a.setOnChange({});
  EXPECT_NEAR(a.value(), 0.48, 1e-6);
  clock.advance(100ms);
  EXPECT_EQ(a.value(), 1);
  EXPECT_EQ(clock.pending(), 0u);  // idle: no timer left

  // A value destroyed by another's change handler mid-frame is not ticked afterwards.
  auto b = std::make_unique<KestrinAnimatedValue>(driver, 0);
  KestrinAnimatedValue c(driver, 0);
  c.setOnChange([&b](double) { b.reset(); });
  b->animateTo(5, KestrinAnimations::linear(0.2));
  c.animateTo(5, KestrinAnimations::linear(0.2));
  clock.advance(300ms);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c.value(), 5);
}

TEST(KestrinAnimationTest, TheSystemClockDrivesFramesOnTheEventLoop) {
  KestrinClockAnimationDriver driver(Clock::system());
  KestrinAnimatedValue v(driver, 0);
  int frames = 0;
  v.setOnChange([&frames](double) { ++frames; });
  v.animateTo(1, KestrinAnimations::spring(0.1, 0.85));
  ASSERT_TRUE(test::runUntil([&] { return !v.isAnimating(); }, 3s));
  EXPECT_EQ(v.value(), 1);
  EXPECT_GT(frames, 3);
}

TEST(KestrinAnimationTest, ADriverOutlivedByNothingStopsCleanly) {
  ManualClock clock;
  {
    KestrinClockAnimationDriver driver(clock, 16ms);
    KestrinAnimatedValue a(driver, 0);
    a.animateTo(1, KestrinAnimations::spring(0.2, 0.85));
  }
  EXPECT_EQ(clock.pending(), 0u);  // the driver cancelled its frame
  clock.advance(100ms);
}

}  // namespace
}  // namespace kestrin
