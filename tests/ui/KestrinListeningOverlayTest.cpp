// The listening overlay without a display: where the capsule goes beside the pointer, how the
// waveform's bars move with the level and when their drawn heights change, and the overlay over a
// fake pointer, fake pointer motion, fake screens and a fake window on a manual clock: shown only
// while listening, following the pointer's motion with a spring, asking for the pointer at most
// once a frame and never while it rests, jumping across screens, fading out when listening ends,
// watching only while shown, and the waveform's frames at most 36 a second and only when needed.

#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <set>

#include "fakes/platform/FakePointerLocator.h"
#include "fakes/platform/FakePointerMotionWatcher.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "fakes/ui/FakeListeningOverlayWindow.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "support/ManualClock.h"
#include "ui/overlay/KestrinListeningCapsuleView.h"
#include "ui/overlay/KestrinListeningOverlay.h"
#include "ui/overlay/KestrinListeningOverlayGeometry.h"

namespace kestrin::test {
namespace {

namespace G = ListeningOverlayGeometry;
using namespace std::chrono_literals;
using S = KestrinRunStatus;

// The session's two monitors.
const QRectF kLeft(0, 0, 1920, 1080);
const QRectF kRight(1920, 0, 1280, 1024);

TEST(ListeningOverlayGeometryTest, CapsuleBesideThePointer) {
  struct Case {
    const char* what;
    QPointF pointer;
    QRectF screen;
    QPointF topLeft;
  } cases[] = {
      {"53 right, centred 25 below", {500, 500}, kLeft, {553, 508}},
      {"top-left corner", {0, 0}, kLeft, {53, 8}},
      {"193 from the right edge still fits", {1727, 300}, kLeft, {1780, 308}},
      {"192 from the right edge flips left, 123 left of the pointer", {1728, 300}, kLeft, {1605, 308}},
      {"flipped, 17 right of the pointer at its end", {1800, 300}, kLeft, {1677, 308}},
      {"at the right edge: clamped inside", {1919, 300}, kLeft, {1780, 308}},
      {"at the bottom edge: the bottom touches the screen's", {500, 1079}, kLeft, {553, 1046}},
      {"bottom-right corner", {1919, 1079}, kLeft, {1780, 1046}},
      {"second monitor", {2000, 100}, kRight, {2053, 108}},
      {"second monitor, right edge", {3150, 100}, kRight, {3027, 108}},
      {"second monitor, bottom edge (shorter than the first)", {2500, 1023}, kRight, {2553, 990}},
      {"a screen narrower than the gap and the capsule", {100, 10}, QRectF(0, 0, 150, 100), {0, 18}},
  };
  for (const Case& c : cases) {
    const QRectF frame = G::capsuleFrame(c.pointer, c.screen);
    EXPECT_EQ(frame.topLeft(), c.topLeft) << c.what;
    EXPECT_EQ(frame.size(), QSizeF(140, 34)) << c.what;
  }
  // The bare rule in a frame's own coordinates: first the right side, then the left, then clamps.
  EXPECT_EQ(G::capsuleOrigin({10, 10}, {140, 34}, QRectF(0, 0, 100, 20)), QPointF(-40, -14));
}

TEST(ListeningOverlayGeometryTest, ThePointerInPixelsOnItsScreen) {
  KestrinScreenInfo left = FakeScreenProvider::plain(QStringLiteral("left"), kLeft);
  // A screen of pixel ratio 2: 1280 x 1024 pixels are 640 x 512 points from its origin.
  KestrinScreenInfo hidpi = FakeScreenProvider::plain(QStringLiteral("right"), QRectF(1920, 0, 640, 512));
  hidpi.devicePixelRatio = 2;
  const std::vector<KestrinScreenInfo> screens{left, hidpi};
  struct Case {
    PointerPosition pixel;
    std::optional<QString> screen;
    QPointF point;
  } cases[] = {
      {{100, 200}, QStringLiteral("left"), {100, 200}},
      {{1919, 1079}, QStringLiteral("left"), {1919, 1079}},
      {{1920, 0}, QStringLiteral("right"), {1920, 0}},  // the right edge of one is the next's
      {{2000, 100}, QStringLiteral("right"), {1960, 50}},
      {{3199, 1023}, QStringLiteral("right"), {1920 + 1279 / 2.0, 1023 / 2.0}},
      {{2000, 1050}, std::nullopt, {}},  // below the shorter monitor: on none
      {{-1, 5}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto on = G::locate(c.pixel, screens);
    ASSERT_EQ(on.has_value(), c.screen.has_value()) << c.pixel.x << "," << c.pixel.y;
    if (!on) continue;
    EXPECT_EQ(on->screen.name, *c.screen) << c.pixel.x << "," << c.pixel.y;
    EXPECT_EQ(on->point, c.point) << c.pixel.x << "," << c.pixel.y;
  }
}

TEST(ListeningCapsuleViewTest, BarHeights) {
  using V = KestrinListeningCapsuleView;
  // Silence, and levels of 0.008 or less, rest between 3 and 4.5 and ripple.
  for (double level : {0.0, 0.004, 0.008}) {
    double lowest = 100, highest = 0;
    for (int step = 0; step < 400; ++step) {
      for (int i = 0; i < V::kBarCount; ++i) {
        const double h = V::barHeight(i, step * 0.01, level);
        lowest = std::min(lowest, h);
        highest = std::max(highest, h);
      }
    }
    EXPECT_GE(lowest, 3) << level;
    EXPECT_LE(highest, 4.5) << level;
    EXPECT_GT(highest - lowest, 1.4) << level;  // it ripples
  }
  // At t = 0 the ripple of bar i is 0.75 * (sin(0.35 i) + 1).
  const double ripple0 = 0.75;
  EXPECT_NEAR(V::barHeight(0, 0, 0), 3 + ripple0, 1e-9);
  // Full level (anything from about 0.36 up): the middle bar adds 10, the outer ones 4.
  EXPECT_NEAR(V::barHeight(2, 0, 1.0), 3 + 10 + 0.75 * (std::sin(0.7) + 1), 1e-9);
  EXPECT_NEAR(V::barHeight(0, 0, 1.0), 3 + 4 + ripple0, 1e-9);
  EXPECT_NEAR(V::barHeight(2, 0, 0.4), V::barHeight(2, 0, 1.0), 1e-9);
  // In between: n = (level - 0.008) * 2.85, raised to 0.76.
  EXPECT_NEAR(V::barHeight(2, 0, 0.1), 3 + 10 * std::pow(0.092 * 2.85, 0.76) + 0.75 * (std::sin(0.7) + 1), 1e-9);
  // Never above 14.5.
  for (int i = 0; i < V::kBarCount; ++i) EXPECT_LE(V::barHeight(i, 0.3, 1.0), 14.5);
}

TEST(ListeningCapsuleViewTest, DrawnBarsAreTheHeightsToHalfAPixel) {
  using V = KestrinListeningCapsuleView;
  for (double ratio : {1.0, 2.0}) {
    for (double level : {0.0, 0.2, 1.0}) {
      for (int step = 0; step < 200; ++step) {
        const double t = step * 0.0137;
        const V::DrawnBars bars = V::drawnBars(t, level, ratio);
        for (int i = 0; i < V::kBarCount; ++i) {
          const double drawn = bars[static_cast<std::size_t>(i)] / (2 * ratio);
          EXPECT_LE(std::abs(drawn - V::barHeight(i, t, level)), 0.25 / ratio + 1e-9) << ratio << " " << level << " " << t;
        }
      }
    }
  }
}

TEST(ListeningCapsuleViewTest, AtASteadyLevelTheDrawnBarsChangeFarLessOftenThan36TimesASecond) {
  using V = KestrinListeningCapsuleView;
  // Frames on a 1/36 s grid over 20 s, counting those whose drawn bars differ from the last drawn.
  for (double level : {0.0, 0.2, 0.6}) {
    int changes = 0;
    V::DrawnBars drawn = V::drawnBars(0, level, 1);
    for (int frame = 1; frame <= 20 * 36; ++frame) {
      const V::DrawnBars bars = V::drawnBars(frame / 36.0, level, 1);
      if (bars != drawn) ++changes;
      drawn = bars;
    }
    EXPECT_GT(changes, 5 * 20) << level;  // the ripple still shows
    EXPECT_LT(changes, 18 * 20) << level;
  }
}

TEST(ListeningCapsuleViewTest, ALevelIsReachedLinearlyFromWhereTheBarsAre) {
  using Ramp = KestrinListeningCapsuleView::LevelRamp;
  const Clock::TimePoint t0{};
  const Ramp ramp{0.2, 0.6, t0};
  EXPECT_DOUBLE_EQ(ramp.at(t0 - 10ms), 0.2);
  EXPECT_DOUBLE_EQ(ramp.at(t0), 0.2);
  EXPECT_NEAR(ramp.at(t0 + 40ms), 0.4, 1e-9);
  EXPECT_DOUBLE_EQ(ramp.at(t0 + 80ms), 0.6);
  EXPECT_DOUBLE_EQ(ramp.at(t0 + 1s), 0.6);

  ManualClock clock;
  KestrinListeningCapsuleView view(clock);
  view.setAudioPowerLevel(0.8);
  clock.advance(40ms);
  EXPECT_NEAR(view.drawnLevel(), 0.4, 1e-9);
  view.setAudioPowerLevel(0);  // turns back from 0.4, not from 0.8
  clock.advance(20ms);
  EXPECT_NEAR(view.drawnLevel(), 0.3, 1e-9);
  clock.advance(60ms);
  EXPECT_EQ(view.drawnLevel(), 0);
  view.setAudioPowerLevel(7);  // clamped
  clock.advance(80ms);
  EXPECT_EQ(view.drawnLevel(), 1);
}

TEST(ListeningCapsuleViewTest, AFrameIsPaintedOnlyWhenTheDrawnBarsChange) {
  ManualClock clock;
  KestrinListeningCapsuleView view(clock);
  view.resize(140, 34);
  view.setAudioPowerLevel(0.2);
  clock.advance(100ms);
  view.show();
  QApplication::processEvents();
  const int painted = view.framesDrawn();
  ASSERT_GE(painted, 1);
  // At the same moment nothing differs: no paint.
  EXPECT_FALSE(view.barsDifferAt(clock.now()));
  view.drawFrame();
  QApplication::processEvents();
  EXPECT_EQ(view.framesDrawn(), painted);
  // Step on until the drawn bars would differ; then the frame paints, once.
  int steps = 0;
  while (!view.barsDifferAt(clock.now()) && steps < 100) {
    clock.advance(1ms);
    ++steps;
  }
  ASSERT_LT(steps, 100);
  EXPECT_GT(steps, 1);
  view.drawFrame();
  QApplication::processEvents();
  EXPECT_EQ(view.framesDrawn(), painted + 1);
  EXPECT_FALSE(view.barsDifferAt(clock.now()));
  // A new level differs once it has moved the bars.
  view.setAudioPowerLevel(0.9);
  EXPECT_TRUE(view.barsDifferAt(clock.now() + 28ms));
  // Hidden, nothing shows; shown again it paints whole.
  view.hide();
  EXPECT_TRUE(view.barsDifferAt(clock.now()));
  view.drawFrame();
  QApplication::processEvents();
  EXPECT_EQ(view.framesDrawn(), painted + 1);
}

// The overlay over fakes on one manual clock that also gives the animation frames.
class ListeningOverlayTest : public ::testing::Test {
 protected:
  ListeningOverlayTest() {
    screens.screenList = {FakeScreenProvider::plain(QStringLiteral("left"), kLeft),
                          FakeScreenProvider::plain(QStringLiteral("right"), kRight)};
    pointer.position = PointerPosition{500, 500};
    model.setRunStatus(S::listening());
  }

  void advance(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 1ms) clock.advance(1ms);
  }
  // Lets the spring come to rest.
  void settle() { advance(1500ms); }
  QPoint at() const { return window->topLeft; }
  // The pointer goes there, and its motion is seen.
  void moveTo(std::optional<PointerPosition> p) {
    pointer.position = p;
    motion.move();
  }

  ManualClock clock;
  KestrinClockAnimationDriver animations{clock};
  FakeScreenProvider screens;
  FakePointerLocator pointer;
  FakePointerMotionWatcher motion;
  FakeCompanionModel model;
  std::shared_ptr<FakeListeningOverlayWindowState> window = std::make_shared<FakeListeningOverlayWindowState>();
  KestrinListeningOverlay overlay{clock, animations, screens, pointer, motion, FakeListeningOverlayWindow::factory(window)};
};

TEST_F(ListeningOverlayTest, ShowsBesideThePointerAndFadesIn) {
  EXPECT_EQ(window->built, 0);  // nothing made before the first show
  overlay.show(model);
  EXPECT_EQ(window->built, 1);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(at(), QPoint(553, 508));  // put there at once, not sprung from elsewhere
  EXPECT_TRUE(overlay.isFollowing());
  EXPECT_TRUE(motion.isRunning());
  EXPECT_FALSE(overlay.isPolling());
  EXPECT_LT(window->opacity, 0.01);
  advance(75ms);
  EXPECT_GT(window->opacity, 0.05);
  EXPECT_LT(window->opacity, 0.9);
  advance(100ms);
  EXPECT_EQ(window->opacity, 1.0);
  // While the pointer rests it is not asked for; a waveform that changes all the time gets a
  // frame every 28 ms (35.7 a second, at most 36).
  const int queries = pointer.queries;
  const int frames = window->frames;
  advance(336ms);
  EXPECT_EQ(pointer.queries, queries);
  EXPECT_EQ(window->frames - frames, 12);
}

TEST_F(ListeningOverlayTest, FollowsThePointerWithASpring) {
  overlay.show(model);
  settle();
  moveTo(PointerPosition{900, 300});
  advance(20ms);
  // On its way, not there yet.
  EXPECT_GT(at().x(), 553);
  EXPECT_LT(at().x(), 953);
  bool overshot = false;
  for (int i = 0; i < 100; ++i) {
    advance(5ms);
    overshot = overshot || at().x() > 953;
  }
  EXPECT_TRUE(overshot);  // a damping of 0.6 overshoots a little
  settle();
  EXPECT_EQ(at(), QPoint(953, 308));
  // Near the right edge it flips to the left of the pointer.
  moveTo(PointerPosition{1800, 300});
  settle();
  EXPECT_EQ(at(), QPoint(1677, 308));
  // At the bottom it is clamped.
  moveTo(PointerPosition{1800, 1079});
  settle();
  EXPECT_EQ(at(), QPoint(1677, 1046));
  // A pointer that moved unseen is not followed: only motion brings a question.
  pointer.position = PointerPosition{500, 500};
  settle();
  EXPECT_EQ(at(), QPoint(1677, 1046));
}

TEST_F(ListeningOverlayTest, AsksForThePointerAtMostOnceAFrameHoweverFastItMoves) {
  overlay.show(model);
  settle();
  const int before = pointer.queries;
  // Motion every 2 ms for 200 ms, along a line: at most one question per 16 ms...
  for (int i = 0; i < 100; ++i) {
    moveTo(PointerPosition{500 + 2 * i, 500});
    advance(2ms);
  }
  EXPECT_LE(pointer.queries - before, 200 / 16 + 1);
  EXPECT_GE(pointer.queries - before, 200 / 16 - 1);
  // ...the first at once, and one after the last motion, so the capsule ends at the pointer.
  const int during = pointer.queries;
  settle();
  EXPECT_LE(pointer.queries - during, 1);
  EXPECT_EQ(at(), QPoint(698 + 53, 508));
  // A lone motion long after the last question is asked about at once.
  const int rested = pointer.queries;
  moveTo(PointerPosition{800, 500});
  EXPECT_EQ(pointer.queries, rested + 1);
  settle();
  EXPECT_EQ(pointer.queries, rested + 1);
}

TEST_F(ListeningOverlayTest, JumpsOntoTheOtherScreen) {
  overlay.show(model);
  settle();
  moveTo(PointerPosition{2000, 100});
  advance(1ms);
  EXPECT_EQ(at(), QPoint(2053, 108));  // no glide across the desktop
  moveTo(PointerPosition{3150, 1023});
  settle();
  EXPECT_EQ(at(), QPoint(3027, 990));
  moveTo(PointerPosition{10, 1070});
  advance(1ms);
  EXPECT_EQ(at(), QPoint(63, 1046));
}

TEST_F(ListeningOverlayTest, HidingTakesItAwayAndStopsWatchingThePointer) {
  overlay.show(model);
  settle();
  overlay.hideOverlay();
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay.isFollowing());
  EXPECT_FALSE(motion.isRunning());
  EXPECT_EQ(motion.stops, 1);
  EXPECT_EQ(clock.pending(), 0u);  // no timer of any kind is left
  const int queries = pointer.queries;
  const int frames = window->frames;
  moveTo(PointerPosition{700, 700});
  advance(500ms);
  EXPECT_EQ(pointer.queries, queries);
  EXPECT_EQ(window->frames, frames);
  // The next show reuses the window, at the pointer's new place, and watches again.
  pointer.position = PointerPosition{2000, 100};
  overlay.show(model);
  EXPECT_EQ(window->built, 1);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(at(), QPoint(2053, 108));
  EXPECT_TRUE(overlay.isFollowing());
  EXPECT_TRUE(motion.isRunning());
  EXPECT_EQ(motion.starts, 2);
}

TEST_F(ListeningOverlayTest, FadesOutWhenListeningEnds) {
  overlay.show(model);
  settle();
  model.setRunStatus(S::transcribing());
  advance(100ms);
  EXPECT_TRUE(window->onScreen);
  EXPECT_GT(window->opacity, 0);
  EXPECT_LT(window->opacity, 1);
  EXPECT_TRUE(motion.isRunning());  // still followed while it fades
  advance(60ms);
  EXPECT_FALSE(window->onScreen);  // gone within 0.15 s and a frame
  EXPECT_EQ(window->opacity, 0);
  EXPECT_FALSE(overlay.isFollowing());
  EXPECT_FALSE(motion.isRunning());
  EXPECT_EQ(clock.pending(), 0u);
  // Listening again while the overlay is still up brings it back.
  pointer.position = PointerPosition{700, 700};
  model.setRunStatus(S::listening());
  EXPECT_TRUE(window->onScreen);
  EXPECT_TRUE(overlay.isFollowing());
  EXPECT_TRUE(motion.isRunning());
  EXPECT_EQ(at(), QPoint(753, 708));
  advance(200ms);
  EXPECT_EQ(window->opacity, 1.0);
}

TEST_F(ListeningOverlayTest, ListeningAgainDuringTheFadeComesBackWithoutLeaving) {
  overlay.show(model);
  settle();
  model.setRunStatus(S::idle());
  advance(50ms);
  const double faded = window->opacity;
  EXPECT_LT(faded, 1);
  model.setRunStatus(S::listening());
  advance(200ms);
  EXPECT_EQ(window->opacity, 1.0);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(window->outs, 0);
  EXPECT_TRUE(overlay.isFollowing());
  EXPECT_EQ(motion.starts, 1);
}

TEST_F(ListeningOverlayTest, ShownOutsideListeningWaitsForIt) {
  model.setRunStatus(S::working(QStringLiteral("Dictating…")));
  overlay.show(model);
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay.isFollowing());
  EXPECT_FALSE(motion.isRunning());
  EXPECT_EQ(pointer.queries, 0);
  model.setRunStatus(S::listening());
  EXPECT_TRUE(window->onScreen);
  EXPECT_TRUE(overlay.isFollowing());
  // Hidden, a status change shows nothing.
  overlay.hideOverlay();
  model.setRunStatus(S::idle());
  model.setRunStatus(S::listening());
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay.isFollowing());
  EXPECT_FALSE(motion.isRunning());
}

TEST_F(ListeningOverlayTest, WaitsForAPointerOnAScreen) {
  pointer.position.reset();  // the pointer on another X screen
  overlay.show(model);
  EXPECT_FALSE(window->onScreen);
  EXPECT_TRUE(overlay.isFollowing());
  advance(50ms);
  EXPECT_EQ(window->frames, 0);  // nothing to draw off the screen
  moveTo(PointerPosition{2000, 1050});  // below the shorter monitor: on none
  advance(50ms);
  EXPECT_FALSE(window->onScreen);
  moveTo(PointerPosition{2000, 100});
  advance(17ms);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(at(), QPoint(2053, 108));
  advance(30ms);
  EXPECT_EQ(window->frames, 1);
}

TEST_F(ListeningOverlayTest, WithoutMotionItAsksEvery16Milliseconds) {
  motion.failStart = true;
  overlay.show(model);
  EXPECT_TRUE(overlay.isFollowing());
  EXPECT_TRUE(overlay.isPolling());
  EXPECT_EQ(at(), QPoint(553, 508));
  const int before = pointer.queries;
  advance(320ms);
  EXPECT_EQ(pointer.queries - before, 20);
  pointer.position = PointerPosition{2000, 100};
  advance(16ms);
  EXPECT_EQ(at(), QPoint(2053, 108));
  overlay.hideOverlay();
  EXPECT_FALSE(overlay.isPolling());
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(ListeningOverlayTest, TheWaveformIsDrawnOnlyWhenItsBarsChange) {
  // Bars that change every 100 ms: one frame each, at the first 28 ms slot after the change.
  auto tenth = [](Clock::TimePoint t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() / 100; };
  long long drawnTenth = tenth(clock.now());
  window->onFrame = [&] { drawnTenth = tenth(clock.now()); };
  window->waveformDiffersAt = [&](Clock::TimePoint t) { return tenth(t) != drawnTenth; };
  overlay.show(model);
  advance(50ms);
  const int frames = window->frames;
  advance(1000ms);
  EXPECT_EQ(window->frames - frames, 10);
  // Bars that stand still get a frame only once the lookahead has run out (36 frames, 1 s).
  window->waveformDiffersAt = [](Clock::TimePoint) { return false; };
  advance(1100ms);
  const int still = window->frames;
  advance(2016ms);
  EXPECT_EQ(window->frames - still, 2);
  // A new level that moves the bars brings the next frame forward: within a frame's time, not
  // up to a second later.
  window->waveformDiffersAt = [](Clock::TimePoint) { return true; };
  const int beforeLevel = window->frames;
  model.setAudioLevel(0.5);
  advance(28ms);
  EXPECT_GE(window->frames, beforeLevel + 1);
  // Never closer than 28 ms, however often the level changes.
  const int burst = window->frames;
  for (int i = 0; i < 56; ++i) {
    model.setAudioLevel(0.1 + 0.01 * i);
    advance(5ms);
  }
  EXPECT_LE(window->frames - burst, 280 / 28 + 1);
  EXPECT_GE(window->frames - burst, 280 / 28 - 1);
}

TEST_F(ListeningOverlayTest, PassesTheLevelOn) {
  model.setAudioLevel(0.3);
  overlay.show(model);
  EXPECT_EQ(window->level, 0.3);
  model.setAudioLevel(0.6);
  EXPECT_EQ(window->level, 0.6);
  // Another model takes over: its level, and the old one is no longer heard.
  FakeCompanionModel other;
  other.setRunStatus(S::listening());
  other.setAudioLevel(0.1);
  overlay.show(other);
  EXPECT_EQ(window->level, 0.1);
  model.setAudioLevel(0.9);
  EXPECT_EQ(window->level, 0.1);
  other.setAudioLevel(0.2);
  EXPECT_EQ(window->level, 0.2);
  model.setRunStatus(S::idle());  // the old model's status no longer counts
  EXPECT_TRUE(overlay.isFollowing());
  // Hidden, the level is not passed on; the next show brings the latest.
  overlay.hideOverlay();
  other.setAudioLevel(0.7);
  EXPECT_EQ(window->level, 0.2);
  overlay.show(other);
  EXPECT_EQ(window->level, 0.7);
}

}  // namespace
}  // namespace kestrin::test
