#include <gtest/gtest.h>

#include <QThread>
#include <string>
#include <vector>

#include "support/AsyncMutex.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/OneShot.h"
#include "support/Sleep.h"
#include "support/Spawn.h"

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

Task<void> sleepAndRecord(Clock* clock, Clock::Duration d, std::stop_token token, std::vector<std::string>* log) {
  WaitStatus s = co_await sleepFor(*clock, d, token);
  log->push_back(s == WaitStatus::Done ? "done" : "cancelled");
}

Task<int> answer(int v) { co_return v * 2; }

Task<int> failing() {
  throw std::runtime_error("boom");
  co_return 0;
}

Task<void> chain(std::vector<std::string>* log) {
  int v = co_await answer(21);
  log->push_back(std::to_string(v));
  try {
    co_await failing();
  } catch (const std::runtime_error& e) {
    log->push_back(e.what());
  }
}

Task<void> awaitOneShot(OneShotReceiver<std::string> rx, std::stop_token token, std::vector<std::string>* log) {
  std::optional<std::string> v = co_await rx.wait(token);
  log->push_back(v ? *v : "<cancelled>");
}

Task<void> lockAndHold(AsyncMutex* m, std::string name, OneShotReceiver<bool> release, std::stop_token token,
                       std::vector<std::string>* log) {
  std::optional<AsyncMutex::Guard> g = co_await m->lock(token);
  if (!g) {
    log->push_back(name + ":gave-up");
    co_return;
  }
  log->push_back(name + ":locked");
  co_await release.wait();
  log->push_back(name + ":unlocked");
}

}  // namespace

TEST(AsyncRuntime, SleepCompletesCancelsAndNeverResumesInline) {
  struct Case {
    const char* name;
    bool cancelBefore;
    bool cancelDuring;
    Clock::Duration advance;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"elapses", false, false, 100ms, {"done"}},
      {"not yet due", false, false, 99ms, {}},
      {"cancelled before the wait", true, false, 0ms, {"cancelled"}},
      {"cancelled during the wait", false, true, 50ms, {"cancelled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    std::vector<std::string> log;
    std::stop_source stop;
    if (c.cancelBefore) stop.request_stop();
    auto handle = spawn(sleepAndRecord(&clock, 100ms, stop.get_token(), &log), stop);
    clock.advance(c.advance);
    if (c.cancelDuring) stop.request_stop();
    // Completion is posted: nothing has resumed yet unless the wait never suspended.
    if (!c.cancelBefore) {
      EXPECT_TRUE(log.empty());
    }
    test::drainEvents();
    EXPECT_EQ(log, c.expected);
    if (c.cancelDuring) {
      EXPECT_EQ(clock.pending(), 0u) << "a cancelled sleep drops its timer";
    }
    handle.cancel();
    test::drainEvents();
  }
  EXPECT_EQ(liveSpawnedCount(), 0u);
}

TEST(AsyncRuntime, TaskValuesAndExceptionsTravelToTheAwaiter) {
  std::vector<std::string> log;
  auto h = spawn(chain(&log));
  EXPECT_TRUE(h.finished());
  EXPECT_EQ(log, (std::vector<std::string>{"42", "boom"}));
}

TEST(AsyncRuntime, OneShotOutcomes) {
  {  // value
    std::vector<std::string> log;
    auto [tx, rx] = makeOneShot<std::string>();
    spawn(awaitOneShot(rx, {}, &log));
    EXPECT_TRUE(tx.send("hello"));
    EXPECT_FALSE(tx.send("again")) << "set exactly once";
    EXPECT_TRUE(log.empty());
    test::drainEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"hello"}));
  }
  {  // abandoned: every sender dropped
    std::vector<std::string> log;
    auto pair = makeOneShot<std::string>();
    spawn(awaitOneShot(pair.second, {}, &log));
    pair.first = OneShotSender<std::string>();
    test::drainEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"<cancelled>"}));
  }
  {  // cancelled by token; a later send is refused
    std::vector<std::string> log;
    auto [tx, rx] = makeOneShot<std::string>();
    std::stop_source stop;
    spawn(awaitOneShot(rx, stop.get_token(), &log), stop);
    stop.request_stop();
    EXPECT_FALSE(tx.send("late"));
    test::drainEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"<cancelled>"}));
  }
  {  // sent from a worker thread, resumed on the main thread
    std::vector<std::string> log;
    auto [tx, rx] = makeOneShot<std::string>();
    spawn(awaitOneShot(rx, {}, &log));
    auto sender = tx;
    QThread* worker = QThread::create([sender]() mutable { sender.send("from worker"); });
    worker->start();
    worker->wait();
    delete worker;
    test::drainEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"from worker"}));
  }
}

TEST(AsyncRuntime, DestroyingASuspendedTaskLeavesNothingDangling) {
  std::vector<std::string> log;
  auto [tx, rx] = makeOneShot<std::string>();
  {
    Task<void> t = awaitOneShot(rx, {}, &log);
    auto h = spawn(std::move(t));
    EXPECT_EQ(liveSpawnedCount(), 1u);
    destroyAllSpawned();
  }
  EXPECT_FALSE(tx.send("after destruction")) << "the waiter's departure closes the result";
  test::drainEvents();
  EXPECT_TRUE(log.empty());

  // A sleep destroyed mid-wait: its timer fires later into nothing.
  ManualClock clock;
  std::stop_source stop;
  spawn(sleepAndRecord(&clock, 10ms, stop.get_token(), &log), stop);
  destroyAllSpawned();
  clock.advance(20ms);
  test::drainEvents();
  EXPECT_TRUE(log.empty());
}

TEST(AsyncRuntime, MutexIsFifoAndSkipsWaitersThatLeft) {
  AsyncMutex m;
  std::vector<std::string> log;
  auto [relA, rxA] = makeOneShot<bool>();
  auto [relB, rxB] = makeOneShot<bool>();
  auto [relC, rxC] = makeOneShot<bool>();
  auto [relD, rxD] = makeOneShot<bool>();
  std::stop_source stopB;
  spawn(lockAndHold(&m, "A", rxA, {}, &log));
  spawn(lockAndHold(&m, "B", rxB, stopB.get_token(), &log), stopB);
  auto c = spawn(lockAndHold(&m, "C", rxC, {}, &log));
  spawn(lockAndHold(&m, "D", rxD, {}, &log));
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"A:locked"}));
  stopB.request_stop();  // B leaves the queue
  test::drainEvents();
  relA.send(true);
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"A:locked", "B:gave-up", "A:unlocked", "C:locked"}));
  relC.send(true);
  test::drainEvents();
  relD.send(true);
  test::drainEvents();
  EXPECT_EQ(log.back(), "D:unlocked");
  EXPECT_FALSE(m.isLocked());
}

// An eagerly started coroutine whose frame the test owns and can destroy while it is suspended.
struct OwnedRun {
  struct promise_type {
    OwnedRun get_return_object() { return OwnedRun{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> h;
  ~OwnedRun() {
    if (h) h.destroy();
  }
};

OwnedRun runOwned(Task<void> t) { co_await std::move(t); }

TEST(AsyncRuntime, MutexPassesOnWhenTheNextWaiterWasDestroyed) {
  AsyncMutex m;
  std::vector<std::string> log;
  auto [relA, rxA] = makeOneShot<bool>();
  auto [relB, rxB] = makeOneShot<bool>();
  auto [relC, rxC] = makeOneShot<bool>();
  spawn(lockAndHold(&m, "A", rxA, {}, &log));
  {
    OwnedRun b = runOwned(lockAndHold(&m, "B", rxB, {}, &log));
    spawn(lockAndHold(&m, "C", rxC, {}, &log));
    test::drainEvents();
  }  // B's frame is destroyed while it waits in the queue
  relA.send(true);
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"A:locked", "A:unlocked", "C:locked"}));
  relC.send(true);
  test::drainEvents();
  EXPECT_FALSE(m.isLocked());
}
