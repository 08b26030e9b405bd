/*
 * Exercises the coroutine runtime: Task values and exceptions, spawn, sleeps on a Clock, one-shot
 * channels, AsyncMutex, ClockHandle and the main-thread checks. Most tests spawn one of the small
 * coroutines below, which write into a shared log, then act on a ManualClock, a stop_source or a
 * sender. They then call test::drainEvents() so that posted resumptions run before the log is
 * compared. The order is always spawn, act, drain, then check, because resumptions are posted
 * rather than run inline. Several tests end by expecting liveSpawnedCount() to be zero, so no
 * spawned frame outlives its test.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/AsyncMutex.h"
#include "support/ClockHandle.h"
#include "support/EventLoop.h"
#include "support/MainThread.h"
#include "support/ManualClock.h"
#include "support/OneShot.h"
#include "support/Sleep.h"
#include "support/Spawn.h"
#include "support/SystemClock.h"

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// Any status other than Done is logged as "cancelled".
Task<void> sleepAndRecord(Clock* clock, Clock::Duration d, std::stop_token token, std::vector<std::string>* log) {
  WaitStatus s = co_await sleepFor(*clock, d, token);
  log->push_back(s == WaitStatus::Done ? "done" : "cancelled");
}

// Takes a sleep Task made earlier, so a test can create the sleep, destroy its clock, and only
// then start awaiting it.
Task<void> recordSleep(Task<WaitStatus> sleep, std::vector<std::string>* log) {
  WaitStatus s = co_await std::move(sleep);
  log->push_back(s == WaitStatus::Done ? "done" : "cancelled");
}

Task<int> answer(int v) { co_return v * 2; }

// Both kinds of empty Task are covered: one default-constructed, and one moved from. Each co_await
// throws std::logic_error, which is logged. The moved-to task then still yields answer(1), which
// is 2.
Task<void> awaitEmptyTasks(std::vector<std::string>* log) {
  try {
    co_await Task<int>{};
  } catch (const std::logic_error& e) {
    log->push_back(e.what());
  }
  Task<int> task = answer(1);
  Task<int> taken = std::move(task);
  try {
    co_await std::move(task);
  } catch (const std::logic_error& e) {
    log->push_back(e.what());
  }
  int v = co_await std::move(taken);
  log->push_back(std::to_string(v));
}

// Stores the guard outside the coroutine, so the death test can release it from another thread.
Task<void> lockInto(AsyncMutex* m, std::optional<AsyncMutex::Guard>* out) { *out = co_await m->lock({}); }

// Runs fn on a thread of its own and waits for it.
void onAnotherThread(const std::function<void()>& fn) {
  // Joining before returning keeps any check failure on the worker inside the EXPECT_DEATH
  // statement.
  std::thread worker(fn);
  worker.join();
}

// The throw comes before co_return. chain below expects the exception to reach its co_await, not
// to escape at the call.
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

// An empty optional means the token stopped the wait or every sender was dropped. Both are logged
// as "<cancelled>".
Task<void> awaitOneShot(OneShotReceiver<std::string> rx, std::stop_token token, std::vector<std::string>* log) {
  std::optional<std::string> v = co_await rx.wait(token);
  log->push_back(v ? *v : "<cancelled>");
}

// A nullopt guard means the token stopped the wait while this coroutine was queued. Otherwise the
// guard is held until release fires and is released when the frame ends, which hands the mutex to
// the next waiter.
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

// Each case uses a 100ms sleep. Advancing 100ms gives "done", while 99ms leaves the log empty. A
// stop before spawning, or at 50ms, gives "cancelled".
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
    // This ends the still-pending "not yet due" sleep, and the drain lets it finish, so the count
    // after the loop can reach zero.
    handle.cancel();
    test::drainEvents();
  }
  EXPECT_EQ(liveSpawnedCount(), 0u);
}

TEST(AsyncRuntime, TaskValuesAndExceptionsTravelToTheAwaiter) {
  std::vector<std::string> log;
  auto h = spawn(chain(&log));
  // chain waits on nothing pending, so it ran to the end inside spawn. It logs 21*2 = 42, then the
  // exception's text.
  EXPECT_TRUE(h.finished());
  EXPECT_EQ(log, (std::vector<std::string>{"42", "boom"}));
}

TEST(AsyncRuntime, OneShotOutcomes) {
  {  // value
    std::vector<std::string> log;
    auto [tx, rx] = makeOneShot<std::string>();
    spawn(awaitOneShot(rx, {}, &log));
    EXPECT_TRUE(tx.send("hello"));
    // The log is still empty after a successful send because the waiter's resumption is posted and
    // runs only in the drain.
    EXPECT_FALSE(tx.send("again")) << "set exactly once";
    EXPECT_TRUE(log.empty());
    test::drainEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"hello"}));
  }
  {  // abandoned: every sender dropped
    std::vector<std::string> log;
    auto pair = makeOneShot<std::string>();
    spawn(awaitOneShot(pair.second, {}, &log));
    // Overwriting the only sender with an empty one drops it, and the receiver then wakes with
    // nullopt.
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
    // After the token ends the wait, send returns false: no one is left to receive the value.
    EXPECT_FALSE(tx.send("late"));
    test::drainEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"<cancelled>"}));
  }
  {  // sent from a worker thread, resumed on the main thread
    std::vector<std::string> log;
    auto [tx, rx] = makeOneShot<std::string>();
    spawn(awaitOneShot(rx, {}, &log));
    auto sender = tx;
    // The copied sender is captured by value and sends from the worker. The waiter still resumes
    // only in the main thread's drain.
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
    // Destroying the suspended frame destroys its receiver, which closes the channel for tx.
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
  // The advance passes the 10ms deadline after the frame is gone. The timer fires, but nothing is
  // resumed and the log stays empty.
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
  // A takes the lock at once, and B, C and D queue in that order. Only B has a stoppable token.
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
  // B gave up before A released, so the lock skips B and goes to C.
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
    // initial_suspend never suspends, so the body runs at once and enqueues B on the mutex inside
    // runOwned.
    OwnedRun get_return_object() { return OwnedRun{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    // final_suspend always suspends, so the frame never frees itself. The destructor is then the
    // only place that destroys it.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> h;
  ~OwnedRun() {
    if (h) h.destroy();
  }
};

// The awaited task belongs to this OwnedRun frame, not to spawn, so leaving the block destroys it.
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

TEST(AsyncRuntime, ASleepNeverTouchesItsClockAfterTheClockIsGone) {
  // Covers four orders of cancelling the sleep and destroying its clock. All but DestroyOnly must
  // log "cancelled" without touching the destroyed clock.
  enum class Order { CancelThenDestroy, DestroyThenCancel, DestroyBeforeStart, DestroyOnly };
  struct Case {
    const char* name;
    Order order;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // The cancelled sleep resumes (posted) after its clock went, and drops its timer then.
      {"cancelled, clock destroyed before the resumption", Order::CancelThenDestroy, {"cancelled"}},
      {"clock destroyed mid-wait, then cancelled", Order::DestroyThenCancel, {"cancelled"}},
      {"clock destroyed before the sleep starts", Order::DestroyBeforeStart, {"cancelled"}},
      // Its timer went with the clock: only the token (or the frame's end) ends it now.
      {"clock destroyed mid-wait, never cancelled", Order::DestroyOnly, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    auto clock = std::make_unique<ManualClock>();
    std::stop_source stop;
    Task<WaitStatus> sleep = sleepFor(*clock, 100ms, stop.get_token());
    // The sleep was created with the clock still alive, and the clock goes before the sleep is
    // ever awaited.
    if (c.order == Order::DestroyBeforeStart) clock.reset();
    spawn(recordSleep(std::move(sleep), &log), stop);
    switch (c.order) {
      case Order::CancelThenDestroy:
        stop.request_stop();
        clock.reset();
        break;
      case Order::DestroyThenCancel:
        clock.reset();
        stop.request_stop();
        break;
      case Order::DestroyBeforeStart: break;
      case Order::DestroyOnly: clock.reset(); break;
    }
    test::drainEvents();
    EXPECT_EQ(log, c.expected);
    // For DestroyOnly, no timer is left, so this stop is the only thing that ends the sleep and
    // lets the live count reach zero.
    stop.request_stop();
    test::drainEvents();
    EXPECT_EQ(liveSpawnedCount(), 0u);
  }
}

TEST(AsyncRuntime, AClockHandleFollowsItsClocksLife) {
  ClockHandle none;
  EXPECT_FALSE(none.alive());
  // A default handle refuses to schedule, returning nullopt, and cancel on it does nothing.
  EXPECT_FALSE(none.schedule(1ms, [] {}).has_value());
  none.cancel(1);

  auto clock = std::make_unique<ManualClock>();
  ClockHandle handle = *clock;
  int fired = 0;
  const auto id = handle.schedule(10ms, [&fired] { ++fired; });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(handle.get(), clock.get());
  clock->advance(10ms);
  // advance runs the due callback directly, so fired is 1 without a drain.
  EXPECT_EQ(fired, 1);
  clock.reset();
  EXPECT_FALSE(handle.alive());
  EXPECT_EQ(handle.get(), nullptr);
  EXPECT_FALSE(handle.schedule(10ms, [&fired] { ++fired; }).has_value());
  // Cancelling an id whose clock is gone must be harmless.
  handle.cancel(*id);
}

TEST(AsyncRuntime, AwaitingAnEmptyTaskIsAnErrorWithAMessage) {
  std::vector<std::string> log;
  auto h = spawn(awaitEmptyTasks(&log));
  EXPECT_TRUE(h.finished());
  const std::string message = "co_await on an empty Task (default-constructed or moved from)";
  // The message appears twice, once per empty Task, followed by answer(1) = 2.
  EXPECT_EQ(log, (std::vector<std::string>{message, message, "2"}));
}

TEST(MainThreadDeathTest, MainThreadOnlyCallsStopTheProgramFromAnotherThread) {
  // The "threadsafe" style runs each death test in a fresh process, which suits a test that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check itself is in every build; the calls below check only where it is compiled in.
  EXPECT_DEATH(onAnotherThread([] { checkMainThread("a main-thread call"); }),
               "a main-thread call was called off the main thread");
  if (!mainThreadChecks) GTEST_SKIP() << "release builds compile the main-thread checks away";

  struct Case {
    const char* call;
    std::function<void()> offMain;
  };
  const std::vector<Case> cases = {
      {"spawn", [] { onAnotherThread([] { spawn(Task<void>{}); }); }},
      {"destroyAllSpawned", [] { onAnotherThread([] { destroyAllSpawned(); }); }},
      {"AsyncMutex::lock",
       [] {
         AsyncMutex m;
         // Merely calling lock off the main thread, without awaiting the Task, is expected to stop
         // the program.
         onAnotherThread([&m] { Task<std::optional<AsyncMutex::Guard>> t = m.lock({}); });
       }},
      {"AsyncMutex::Guard release",
       [] {
         AsyncMutex m;
         std::optional<AsyncMutex::Guard> guard;
         // The guard is taken on the main thread. Only its release on the worker must stop the
         // program.
         spawn(lockInto(&m, &guard));
         onAnotherThread([&guard] { guard.reset(); });
       }},
      {"SystemClock::schedule",
       [] { onAnotherThread([] { Clock::system().schedule(1ms, [] {}); }); }},
      {"SystemClock::cancel", [] { onAnotherThread([] { Clock::system().cancel(1); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The expected message is the call's name followed by the same suffix that checkMainThread
    // printed above.
    EXPECT_DEATH(c.offMain(), std::string(c.call) + " was called off the main thread");
  }
}
