// The island's indicators: the bars' heights as a function of time and level, the scanning eyes'
// glances, the approval pulse and the head's blink, on a manual clock.

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include "support/ManualClock.h"
#include "ui/face/IslandApprovalPulseModifier.h"
#include "ui/face/IslandBlink.h"
#include "ui/face/IslandListeningBarsView.h"
#include "ui/face/IslandScanningEyesView.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Bars = IslandListeningBarsView;

// The bars' range over a long stretch of time, sampled finely.
struct Range {
  // Sentinels beyond any height, so the first sample replaces both.
  double low = 1e9, high = -1e9;
};
// 20000 samples 3.7 ms apart cover 74 s of the wave. The test expects the sampled extremes to land
// within 0.01 of the band edges.
Range rangeOf(int bar, double level, bool calm) {
  Range r;
  for (int i = 0; i < 20000; ++i) {
    const double h = Bars::barHeight(bar, i * 0.0037, level, calm);
    r.low = std::min(r.low, h);
    r.high = std::max(r.high, h);
  }
  return r;
}

// In silence every bar stays between 3 and 4.5. At full level the centre bar rises to 15-16.5 and
// the outer bars to 7.8-9.3. Calm bars keep the same band whatever the level: 4-10 for the centre
// bar and 4-6.4 for the outer ones.
TEST(IslandListeningBars, HeightsStayWithinTheirBandsForEachLevel) {
  const struct {
    double level;
    bool calm;
    int bar;
    double low, high;
  } cases[] = {
      {0, false, 0, 3, 4.5},       {0, false, 2, 3, 4.5},     {0, false, 4, 3, 4.5},
      {1.0, false, 2, 15, 16.5},   {1.0, false, 0, 7.8, 9.3}, {1.0, false, 4, 7.8, 9.3},
      {0.36, false, 2, 15, 16.5},  // past 0.008 + 1/2.85 the weight is full
      {0.08, true, 2, 4, 10},      {0.08, true, 0, 4, 6.4},   {0.08, true, 4, 4, 6.4},
      {1.0, true, 2, 4, 10},       {0, true, 0, 4, 6.4},
  };
  for (const auto& c : cases) {
    const Range r = rangeOf(c.bar, c.level, c.calm);
    // The bounds get 1e-9 of slack for rounding.
    EXPECT_GE(r.low, c.low - 1e-9) << "bar " << c.bar << " level " << c.level << " calm " << c.calm;
    EXPECT_LE(r.high, c.high + 1e-9) << "bar " << c.bar << " level " << c.level << " calm " << c.calm;
    // The wave really swings over (nearly) the whole band.
    EXPECT_NEAR(r.low, c.low, 0.01) << "bar " << c.bar;
    EXPECT_NEAR(r.high, c.high, 0.01) << "bar " << c.bar;
  }
}

// At t = 0, 3.75 is the middle of the silent 3-4.5 band. Levels up to 0.008 count as silence and
// match level 0 exactly, while 0.009 already raises the centre bar.
TEST(IslandListeningBars, SilenceAndTheThresholdGiveTheSameRipple) {
  EXPECT_DOUBLE_EQ(Bars::barHeight(0, 0, 0, false), 3.75);
  for (double t : {0.0, 0.4, 1.7, 12.3})
    for (int bar = 0; bar < Bars::kBarCount; ++bar)
      EXPECT_DOUBLE_EQ(Bars::barHeight(bar, t, 0.008, false), Bars::barHeight(bar, t, 0, false));
  EXPECT_GT(Bars::barHeight(2, 0, 0.009, false), Bars::barHeight(2, 0, 0, false));
  // The wave runs across the bars: each starts 0.35 rad after the one before.
  EXPECT_NE(Bars::barHeight(1, 0, 0, false), Bars::barHeight(0, 0, 0, false));
}

// The bars are built with a level of 0.3 and hold no timer until shown. One second of manual time
// draws 35 frames. Once hidden, nothing is pending and the count stays put.
TEST(IslandListeningBars, RedrawAtMost36TimesASecondWhileShownAndNotAtAllOtherwise) {
  ManualClock clock;
  Bars bars(clock, 0.3);
  EXPECT_EQ(clock.pending(), 0u);
  bars.resize(60, 24);
  bars.show();
  const int start = bars.ticker().framesDrawn();
  clock.advance(1000ms);
  EXPECT_EQ(bars.ticker().framesDrawn() - start, 35);
  bars.hide();
  EXPECT_EQ(clock.pending(), 0u);
  clock.advance(1000ms);
  EXPECT_EQ(bars.ticker().framesDrawn() - start, 35);
}

// The offset runs from -3 to 3. A glance lasts 0.55 s and passes 0 at 0.275 s. The eyes then rest
// with no frames until the next glance starts at 0.65 s. So at 1.2 s they are back at -3, and at
// 1.85 s (1.3 + 0.55) they are at 3 again.
TEST(IslandScanningEyes, GlanceRightThenLeftEveryPointSixFiveSeconds) {
  ManualClock clock;
  IslandScanningEyesView eyes(clock);
  EXPECT_EQ(eyes.lookOffset(), -3);
  eyes.show();
  EXPECT_NEAR(eyes.lookOffset(), -3, 1e-9);
  clock.advance(275ms);
  EXPECT_NEAR(eyes.lookOffset(), 0, 1e-6);
  clock.advance(275ms);  // 0.55 s
  EXPECT_NEAR(eyes.lookOffset(), 3, 1e-9);
  clock.advance(50ms);
  EXPECT_FALSE(eyes.ticker().isTicking());  // still until the next glance
  clock.advance(50ms);                      // 0.65 s: back to the left
  EXPECT_TRUE(eyes.ticker().isTicking());
  clock.advance(550ms);  // 1.2 s
  EXPECT_NEAR(eyes.lookOffset(), -3, 1e-9);
  clock.advance(650ms);  // 1.85 s: right again
  EXPECT_NEAR(eyes.lookOffset(), 3, 1e-9);

  // Off screen the loop ends; back on screen it starts again from the left.
  eyes.hide();
  // Hiding cancels the loop's timer. After 5 s hidden, showing starts over at -3 instead of
  // resuming.
  EXPECT_EQ(clock.pending(), 0u);
  clock.advance(5s);
  eyes.show();
  EXPECT_NEAR(eyes.lookOffset(), -3, 1e-9);
  clock.advance(550ms);
  EXPECT_NEAR(eyes.lookOffset(), 3, 1e-9);
}

// The effect is installed at construction, with opacity 1 while hidden. Once shown, opacity falls
// to 0.45 at 1.1 s and is back at 1 by 2.2 s. The quarter points give 0.725, halfway between 1 and
// 0.45, and 3.3 s repeats 1.1 s.
TEST(IslandApprovalPulse, FadesToPointFourFiveAndBackEveryTwoPointTwoSeconds) {
  ManualClock clock;
  QWidget target;
  IslandApprovalPulseModifier pulse(&target, clock);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(target.graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_FALSE(pulse.isPulsing());
  EXPECT_EQ(pulse.opacityAt(clock.now()), 1);
  target.show();
  EXPECT_TRUE(pulse.isPulsing());
  const auto t0 = clock.now();
  EXPECT_NEAR(pulse.opacityAt(t0 + 550ms), 0.725, 1e-6);
  EXPECT_NEAR(pulse.opacityAt(t0 + 1100ms), 0.45, 1e-9);
  EXPECT_NEAR(pulse.opacityAt(t0 + 1650ms), 0.725, 1e-6);
  EXPECT_NEAR(pulse.opacityAt(t0 + 2200ms), 1, 1e-9);
  EXPECT_NEAR(pulse.opacityAt(t0 + 3300ms), 0.45, 1e-9);
  clock.advance(1104ms);  // the frames carry the opacity to the widget
  EXPECT_NEAR(effect->opacity(), 0.45, 0.01);
  // Hiding stops the pulse, puts the effect back to 1 and leaves no timer.
  target.hide();
  EXPECT_FALSE(pulse.isPulsing());
  EXPECT_EQ(effect->opacity(), 1);
  EXPECT_EQ(clock.pending(), 0u);
}

// Showing the target again after 5 s hidden restarts the cycle from 1. Destroying the modifier
// removes the effect it installed and leaves no timer.
TEST(IslandApprovalPulse, ShownAgainItStartsFromFullOpacityAndTakenOffItLeavesTheWidgetAlone) {
  ManualClock clock;
  QWidget target;
  {
    IslandApprovalPulseModifier pulse(&target, clock);
    target.show();
    clock.advance(700ms);
    target.hide();
    clock.advance(5s);
    target.show();
    EXPECT_EQ(pulse.opacityAt(clock.now()), 1);
    clock.advance(1100ms);
    EXPECT_NEAR(pulse.opacityAt(clock.now()), 0.45, 1e-9);
  }
  EXPECT_EQ(target.graphicsEffect(), nullptr);
  EXPECT_EQ(clock.pending(), 0u);
}

struct BlinkCase {
  const char* name;
  double draw;  // what the random source returns, as a fraction of the range
  Clock::Duration wait;
};

TEST(IslandBlinkTiming, BlinksAfterTheDrawnDelayAndStartToStartIsTheDelayPlusTheClosedTime) {
  const BlinkCase cases[] = {{"shortest", 0, 3200ms}, {"longest", 1, 6000ms}, {"between", 0.5, 4600ms}};
  for (const auto& c : cases) {
    ManualClock clock;
    QWidget head;
    std::vector<std::pair<double, double>> draws;
    // Records every range asked for, so the test can count the draws and check the range in
    // seconds.
    IslandBlink blink(&head, clock, [&](double low, double high) {
      draws.emplace_back(low, high);
      return low + (high - low) * c.draw;
    });
    EXPECT_FALSE(blink.isRunning()) << c.name;
    head.show();
    ASSERT_EQ(draws.size(), 1u) << c.name;
    // The first delay is drawn once, on show, between 3.2 and 6.0 s.
    EXPECT_EQ(draws[0], std::make_pair(3.2, 6.0));
    clock.advance(c.wait - 1ms);
    EXPECT_FALSE(blink.isBlinking()) << c.name;
    clock.advance(1ms);
    EXPECT_TRUE(blink.isBlinking()) << c.name;
    // Measured from the start of the blink: at 90 ms the eyes are squashed to 0.12. At 110 ms the
    // blink ends and the next delay is drawn. At 200 ms the eyes are fully open, and at 220 ms the
    // frames stop.
    clock.advance(90ms);
    EXPECT_NEAR(blink.heightFactorAt(clock.now()), 0.12, 1e-9) << c.name;
    clock.advance(20ms);  // shut for 0.11 s
    EXPECT_FALSE(blink.isBlinking()) << c.name;
    EXPECT_EQ(draws.size(), 2u) << c.name;
    clock.advance(90ms);
    EXPECT_NEAR(blink.heightFactorAt(clock.now()), 1, 1e-9) << c.name;
    clock.advance(20ms);  // the last frame of the squash
    EXPECT_FALSE(blink.ticker().isTicking()) << c.name;
    // From the start of this blink to the start of the next: the delay plus 0.11 s.
    clock.advance(c.wait - 110ms - 1ms);
    EXPECT_FALSE(blink.isBlinking()) << c.name;
    clock.advance(1ms);
    EXPECT_TRUE(blink.isBlinking()) << c.name;
    // Hiding ends a blink in progress and leaves no timer pending.
    head.hide();
    EXPECT_FALSE(blink.isBlinking()) << c.name;
    EXPECT_EQ(clock.pending(), 0u) << c.name;
  }
}

// A source that returns low puts the first blink at 3.2 s, and 90 ms into it the height factor is
// 0.12. The scale is about the eyes' centre: a height of 4 becomes 0.48, the centre stays at y =
// 22 and the width is untouched.
TEST(IslandBlinkTiming, TheBlinkSquashesAboutTheEyesCentre) {
  ManualClock clock;
  QWidget head;
  IslandBlink blink(&head, clock, [](double low, double) { return low; });
  head.show();
  clock.advance(3200ms + 90ms);
  const QRectF eyes(10, 20, 16, 4);
  const QRectF squashed = blink.transform(eyes).mapRect(eyes);
  EXPECT_NEAR(squashed.height(), 4 * 0.12, 1e-9);
  EXPECT_NEAR(squashed.center().y(), eyes.center().y(), 1e-9);
  EXPECT_EQ(squashed.width(), eyes.width());
}

// All 5000 draws must stay inside 3.2-6.0, and together they must come within 0.1 of both ends, so
// the source spans the whole range.
TEST(IslandBlinkTiming, TheDefaultSourceDrawsWithinTheClosedRange) {
  const IslandBlink::Random random = IslandBlink::uniformRandom();
  double low = 10, high = 0;
  for (int i = 0; i < 5000; ++i) {
    const double v = random(3.2, 6.0);
    ASSERT_GE(v, 3.2);
    ASSERT_LE(v, 6.0);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_LT(low, 3.3);
  EXPECT_GT(high, 5.9);
}

}  // namespace
}  // namespace kestrin
