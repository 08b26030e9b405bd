// The accessibility service's start in the headless session: it resolves on the main thread
// without blocking it, and a start that is cancelled, abandoned or outlived by its service ends
// cleanly, touching nothing that has gone (these also run in the sanitizer build).

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/accessibility/AtspiAccessibilityService.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

using Outcome = std::shared_ptr<std::optional<bool>>;

Task<void> keepOutcome(Task<bool> start, Outcome outcome) {
  const bool ready = co_await std::move(start);
  *outcome = ready;
}

class AtspiServiceStartTest : public ::testing::Test {
 protected:
  std::unique_ptr<AtspiAccessibilityService> makeService() {
    return std::make_unique<AtspiAccessibilityService>(options, clock);
  }

  // Starts the service in a task of its own; the outcome lands in the returned slot.
  static Outcome spawnStart(AtspiAccessibilityService& service, std::stop_source source = {}) {
    auto outcome = std::make_shared<std::optional<bool>>();
    spawn(keepOutcome(service.start(source.get_token()), outcome), source);
    return outcome;
  }

  static bool settles(const Outcome& outcome) {
    return test::runUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10));
  }

  AtspiAccessibilityService::Options options;
  // The start limit passes only when a test moves this clock.
  ManualClock clock;
};

TEST_F(AtspiServiceStartTest, ResolvesOnTheMainThreadOnceSetUp) {
  auto service = makeService();
  const Outcome first = spawnStart(*service);
  // The worker sets up on its own thread; the main thread learns of it only through its loop.
  EXPECT_FALSE(first->has_value());
  ASSERT_TRUE(settles(first));
  EXPECT_EQ(*first, true);

  // A later start waits for nothing and gives the same answer.
  const Outcome again = spawnStart(*service);
  ASSERT_TRUE(settles(again));
  EXPECT_EQ(*again, true);
}

TEST_F(AtspiServiceStartTest, DestroyingTheServiceEndsAPendingStart) {
  auto service = makeService();
  const Outcome outcome = spawnStart(*service);
  ASSERT_FALSE(outcome->has_value());
  service.reset();
  ASSERT_TRUE(settles(outcome));
  EXPECT_EQ(*outcome, false);
  // The start limit's timer outlives the service and must touch nothing of it.
  clock.advance(options.startLimit);
  test::drainEvents();
}

TEST_F(AtspiServiceStartTest, CancelledStartLeavesTheServiceStarting) {
  auto service = makeService();
  std::stop_source source;
  const Outcome cancelled = spawnStart(*service, source);
  ASSERT_FALSE(cancelled->has_value());
  source.request_stop();
  ASSERT_TRUE(settles(cancelled));
  EXPECT_EQ(*cancelled, false);

  const Outcome later = spawnStart(*service);
  ASSERT_TRUE(settles(later));
  EXPECT_EQ(*later, true);
  clock.advance(options.startLimit);
  test::drainEvents();
}

TEST_F(AtspiServiceStartTest, StartTaskDestroyedWhilePendingIsNeverResumed) {
  auto service = makeService();
  const Outcome abandoned = spawnStart(*service);
  ASSERT_FALSE(abandoned->has_value());
  destroyAllSpawned();

  // The worker finishes setting up after the waiting frame has gone.
  const Outcome later = spawnStart(*service);
  ASSERT_TRUE(settles(later));
  EXPECT_EQ(*later, true);
  test::drainEvents();
  EXPECT_FALSE(abandoned->has_value());
  service.reset();
}

}  // namespace
}  // namespace kestrin
