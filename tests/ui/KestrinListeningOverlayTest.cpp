// The listening overlay without a display: where the capsule goes beside the pointer, how the
// waveform's bars move with the level, and the overlay over a fake pointer, fake screens and a
// fake window on a manual clock: shown only while listening, following with a spring, jumping
// across screens, fading out when listening ends, and asking for the pointer only while shown.

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/platform/FakePointerLocator.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "fakes/ui/FakeListeningOverlayWindow.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "support/ManualClock.h"
#include "ui/KestrinListeningCapsuleView.h"
#include "ui/KestrinListeningOverlay.h"
#include "ui/KestrinListeningOverlayGeometry.h"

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

  ManualClock clock;
  KestrinClockAnimationDriver animations{clock};
  FakeScreenProvider screens;
  FakePointerLocator pointer;
  FakeCompanionModel model;
  std::shared_ptr<FakeListeningOverlayWindowState> window = std::make_shared<FakeListeningOverlayWindowState>();
  KestrinListeningOverlay overlay{clock, animations, screens, pointer, FakeListeningOverlayWindow::factory(window)};
};

TEST_F(ListeningOverlayTest, ShowsBesideThePointerAndFadesIn) {
  EXPECT_EQ(window->built, 0);  // nothing made before the first show
  overlay.show(model);
  EXPECT_EQ(window->built, 1);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(at(), QPoint(553, 508));  // put there at once, not sprung from elsewhere
  EXPECT_TRUE(overlay.isPolling());
  EXPECT_LT(window->opacity, 0.01);
  advance(75ms);
  EXPECT_GT(window->opacity, 0.05);
  EXPECT_LT(window->opacity, 0.9);
  advance(100ms);
  EXPECT_EQ(window->opacity, 1.0);
  // The pointer is asked for every 16 ms while shown, and the waveform redrawn at every second
  // question (31.25 frames a second, at most 36).
  const int before = pointer.queries;
  const int framesBefore = window->frames;
  advance(320ms);
  EXPECT_EQ(pointer.queries - before, 20);
  EXPECT_EQ(window->frames - framesBefore, 10);
}

TEST_F(ListeningOverlayTest, FollowsThePointerWithASpring) {
  overlay.show(model);
  settle();
  pointer.position = PointerPosition{900, 300};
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
  pointer.position = PointerPosition{1800, 300};
  settle();
  EXPECT_EQ(at(), QPoint(1677, 308));
  // At the bottom it is clamped.
  pointer.position = PointerPosition{1800, 1079};
  settle();
  EXPECT_EQ(at(), QPoint(1677, 1046));
}

TEST_F(ListeningOverlayTest, JumpsOntoTheOtherScreen) {
  overlay.show(model);
  settle();
  pointer.position = PointerPosition{2000, 100};
  advance(17ms);
  EXPECT_EQ(at(), QPoint(2053, 108));  // no glide across the desktop
  pointer.position = PointerPosition{3150, 1023};
  settle();
  EXPECT_EQ(at(), QPoint(3027, 990));
  pointer.position = PointerPosition{10, 1070};
  advance(17ms);
  EXPECT_EQ(at(), QPoint(63, 1046));
}

TEST_F(ListeningOverlayTest, HidingTakesItAwayAndStopsAskingForThePointer) {
  overlay.show(model);
  settle();
  overlay.hideOverlay();
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay.isPolling());
  EXPECT_EQ(clock.pending(), 0u);  // no timer of any kind is left
  const int queries = pointer.queries;
  const int frames = window->frames;
  advance(500ms);
  EXPECT_EQ(pointer.queries, queries);
  EXPECT_EQ(window->frames, frames);
  // The next show reuses the window, at the pointer's new place.
  pointer.position = PointerPosition{2000, 100};
  overlay.show(model);
  EXPECT_EQ(window->built, 1);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(at(), QPoint(2053, 108));
  EXPECT_TRUE(overlay.isPolling());
}

TEST_F(ListeningOverlayTest, FadesOutWhenListeningEnds) {
  overlay.show(model);
  settle();
  model.setRunStatus(S::transcribing());
  advance(100ms);
  EXPECT_TRUE(window->onScreen);
  EXPECT_GT(window->opacity, 0);
  EXPECT_LT(window->opacity, 1);
  advance(60ms);
  EXPECT_FALSE(window->onScreen);  // gone within 0.15 s and a frame
  EXPECT_EQ(window->opacity, 0);
  EXPECT_FALSE(overlay.isPolling());
  const int queries = pointer.queries;
  advance(300ms);
  EXPECT_EQ(pointer.queries, queries);
  // Listening again while the overlay is still up brings it back.
  pointer.position = PointerPosition{700, 700};
  model.setRunStatus(S::listening());
  EXPECT_TRUE(window->onScreen);
  EXPECT_TRUE(overlay.isPolling());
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
  EXPECT_TRUE(overlay.isPolling());
}

TEST_F(ListeningOverlayTest, ShownOutsideListeningWaitsForIt) {
  model.setRunStatus(S::working(QStringLiteral("Dictating…")));
  overlay.show(model);
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay.isPolling());
  EXPECT_EQ(pointer.queries, 0);
  model.setRunStatus(S::listening());
  EXPECT_TRUE(window->onScreen);
  EXPECT_TRUE(overlay.isPolling());
  // Hidden, a status change shows nothing.
  overlay.hideOverlay();
  model.setRunStatus(S::idle());
  model.setRunStatus(S::listening());
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay.isPolling());
}

TEST_F(ListeningOverlayTest, WaitsForAPointerOnAScreen) {
  pointer.position.reset();  // the pointer on another X screen
  overlay.show(model);
  EXPECT_FALSE(window->onScreen);
  EXPECT_TRUE(overlay.isPolling());
  advance(50ms);
  pointer.position = PointerPosition{2000, 1050};  // below the shorter monitor: on none
  advance(50ms);
  EXPECT_FALSE(window->onScreen);
  pointer.position = PointerPosition{2000, 100};
  advance(17ms);
  EXPECT_TRUE(window->onScreen);
  EXPECT_EQ(at(), QPoint(2053, 108));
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
  EXPECT_TRUE(overlay.isPolling());
  // Hidden, the level is not passed on; the next show brings the latest.
  overlay.hideOverlay();
  other.setAudioLevel(0.7);
  EXPECT_EQ(window->level, 0.2);
  overlay.show(other);
  EXPECT_EQ(window->level, 0.7);
}

}  // namespace
}  // namespace kestrin::test
