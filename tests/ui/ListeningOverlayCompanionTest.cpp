// The listening overlay driven by the real coordinator (with fake voice around it): a held
// command shortcut shows the capsule at the pointer while the status is listening, and the
// release takes it away and stops watching the pointer.

#include <gtest/gtest.h>

#include "core/CompanionManagerFixture.h"
#include "fakes/platform/FakePointerLocator.h"
#include "fakes/platform/FakePointerMotionWatcher.h"
#include "fakes/ui/FakeListeningOverlayWindow.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "ui/overlay/KestrinListeningOverlay.h"

namespace kestrin::test {
namespace {

class ListeningOverlayCompanionTest : public CompanionManagerFixture {
 protected:
  // The base SetUp runs first; then one 1920x1080 screen, the pointer at 400,300, and adjust hands
  // this overlay to the coordinator's collaborators as their overlay window manager.
  void SetUp() override {
    CompanionManagerFixture::SetUp();
    screens.screenList = {FakeScreenProvider::plain(QStringLiteral("main"), QRectF(0, 0, 1920, 1080))};
    pointer.position = PointerPosition{400, 300};
    overlay = std::make_unique<KestrinListeningOverlay>(clock, animations, screens, pointer, motion,
                                                        FakeListeningOverlayWindow::factory(window));
    adjust = [this](CompanionManager::Collaborators& c) { c.overlayWindowManager = overlay.get(); };
  }
  // The overlay is reset only after the fixture's teardown, since the collaborators were given its
  // raw pointer.
  void TearDown() override {
    CompanionManagerFixture::TearDown();
    overlay.reset();
  }

  // Runs on the fixture's clock rather than real time.
  KestrinClockAnimationDriver animations{clock};
  FakeScreenProvider screens;
  FakePointerLocator pointer;
  FakePointerMotionWatcher motion;
  // Shared with the window factory, so the test reads what the overlay did to its window.
  std::shared_ptr<FakeListeningOverlayWindowState> window = std::make_shared<FakeListeningOverlayWindowState>();
  std::unique_ptr<KestrinListeningOverlay> overlay;
};

TEST_F(ListeningOverlayCompanionTest, AHeldShortcutShowsTheCapsuleUntilItsRelease) {
  make();
  manager->start();
  drainEvents();
  press();
  // Steps 10 ms up to 100 times, 1 s in all, until the capsule is on screen.
  for (int i = 0; i < 100 && !window->onScreen; ++i) advance(10);
  ASSERT_TRUE(window->onScreen);
  EXPECT_EQ(manager->runStatus().kind(), KestrinRunStatus::Kind::listening);
  EXPECT_TRUE(overlay->isShown());
  EXPECT_TRUE(overlay->isFollowing());
  EXPECT_TRUE(motion.isRunning());
  // Pointer 400,300 gives 453,308: 53 px right and 8 px down.
  EXPECT_EQ(window->topLeft, QPoint(453, 308));
  advance(200);
  EXPECT_EQ(window->opacity, 1.0);

  release();
  EXPECT_FALSE(window->onScreen);
  EXPECT_FALSE(overlay->isShown());
  EXPECT_FALSE(overlay->isFollowing());
  EXPECT_FALSE(motion.isRunning());
  // Counted after the release, so any pointer query caused by later motion would show.
  const int queries = pointer.queries;
  motion.move();
  advance(500);
  EXPECT_EQ(pointer.queries, queries);
}

}  // namespace
}  // namespace kestrin::test
