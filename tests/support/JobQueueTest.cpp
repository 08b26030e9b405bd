/*
 * Tests the JobQueue rules that workers rely on: what a queue takes and gives around stop() under
 * drop and runOut, how a waiting or idle worker is woken and ended, the non-waiting and removing
 * calls, the wake hook, and the unstoppable stretch that stop() reports. It also checks that
 * startWorkerThread names its thread and blocks SIGPIPE, and that a detached worker's captured
 * queue outlives the test's own reference.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/JobQueue.h"
#include "support/WorkerThread.h"

using namespace kestrin;

namespace {

using Queue = JobQueue<int>;

// Takes jobs one by one until next() gives nothing, which on a stopped queue ends the loop rather
// than waiting.
std::vector<int> drainWithNext(Queue& queue) {
  std::vector<int> taken;
  while (std::optional<int> job = queue.next()) taken.push_back(*job);
  return taken;
}

// Takes the queue in batches until takeAll() gives nothing, appending each batch in order.
std::vector<int> drainWithTakeAll(Queue& queue) {
  std::vector<int> taken;
  while (std::optional<std::deque<int>> jobs = queue.takeAll()) taken.insert(taken.end(), jobs->begin(), jobs->end());
  return taken;
}

}  // namespace

TEST(JobQueue, StopDropsTheRestOrLetsTheWorkerRunItOut) {
  struct Case {
    const char* name;
    Queue::Rest rest;
    std::vector<int> queued;
    std::vector<int> taken;
  };
  const std::vector<Case> cases = {
      {"drop with jobs queued", Queue::Rest::drop, {1, 2, 3}, {}},
      {"drop with none queued", Queue::Rest::drop, {}, {}},
      {"run out with jobs queued", Queue::Rest::runOut, {1, 2, 3}, {1, 2, 3}},
      {"run out with none queued", Queue::Rest::runOut, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case is drained both ways, so next() and takeAll() must agree on what a stopped queue
    // still hands out.
    for (auto drain : {&drainWithNext, &drainWithTakeAll}) {
      Queue queue;
      for (int job : c.queued) EXPECT_TRUE(queue.push(job)) << c.name;
      // No worker is inside an unstoppable stretch, so stop() returns false.
      EXPECT_FALSE(queue.stop(c.rest)) << c.name;
      EXPECT_TRUE(queue.stopped()) << c.name;
      EXPECT_FALSE(queue.push(99)) << c.name << ": a stopped queue takes no job";
      EXPECT_EQ(drain(queue), c.taken) << c.name;
    }
  }
}

TEST(JobQueue, JobsDroppedOrRefusedAreReleasedAtOnce) {
  // A job holds what its waiter needs answered (a reply); a dropped one must let go of it at the
  // stop, not whenever the queue itself goes.
  JobQueue<std::shared_ptr<int>> queue;
  auto queued = std::make_shared<int>(1);
  std::weak_ptr<int> watchQueued = queued;
  // After the move the queue holds the only reference, so expiry right after the stop shows stop()
  // itself destroyed the dropped job.
  queue.push(std::move(queued));
  queue.stop(JobQueue<std::shared_ptr<int>>::Rest::drop);
  EXPECT_TRUE(watchQueued.expired());

  auto late = std::make_shared<int>(2);
  std::weak_ptr<int> watchLate = late;
  // A refused push must destroy the job before returning too; otherwise a waiter on it would never
  // be answered.
  EXPECT_FALSE(queue.push(std::move(late)));
  EXPECT_TRUE(watchLate.expired());
}

TEST(JobQueue, AWaitingWorkerTakesLaterJobsInOrderAndEndsAtStop) {
  for (const auto rest : {Queue::Rest::drop, Queue::Rest::runOut}) {
    Queue queue;
    std::atomic<int> taken{0};
    std::vector<int> seen;
    std::thread worker([&] {
      while (std::optional<int> job = queue.next()) {
        seen.push_back(*job);
        taken.fetch_add(1);
      }
    });
    // The main thread spins until the worker has taken all three, so the stop reaches a worker
    // waiting on an empty queue.
    for (int job : {1, 2, 3}) queue.push(job);
    while (taken.load() < 3) std::this_thread::yield();
    // The worker now waits with nothing queued: the stop must end that wait.
    queue.stop(rest);
    worker.join();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  }
}

TEST(JobQueue, AnIdleWorkerRunsItsIdleWorkUnlockedUntilAJobOrAStop) {
  Queue queue;
  int idles = 0;
  // The idle work may post itself: it runs with the queue unlocked.
  const std::optional<int> job = queue.next(std::chrono::milliseconds(1), [&] {
    if (++idles == 3) queue.push(7);
  });
  EXPECT_EQ(job, 7);
  EXPECT_EQ(idles, 3);

  idles = 0;
  // Here the second idle run stops the queue, so next() returns nothing instead of waiting again.
  const std::optional<int> none = queue.next(std::chrono::milliseconds(1), [&] {
    if (++idles == 2) queue.stop(Queue::Rest::drop);
  });
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(idles, 2);
}

TEST(JobQueue, NextIfTakesTheFirstJobOnlyWhenAcceptedAndNeverWaits) {
  // The way a worker merges a run of like jobs queued behind the one it took.
  Queue queue;
  const auto odd = [](int job) { return job % 2 == 1; };
  EXPECT_FALSE(queue.nextIf(odd).has_value()) << "empty: no wait";
  // Trace: next() takes 1, nextIf takes 3 and 5, refuses 4 and leaves it first, then next() gives
  // 4 and 7.
  for (int job : {1, 3, 5, 4, 7}) queue.push(job);
  EXPECT_EQ(queue.next(), 1);
  EXPECT_EQ(queue.nextIf(odd), 3);
  EXPECT_EQ(queue.nextIf(odd), 5);
  EXPECT_FALSE(queue.nextIf(odd).has_value()) << "4 is not odd and stays first";
  EXPECT_EQ(queue.next(), 4);
  EXPECT_EQ(queue.next(), 7);
}

TEST(JobQueue, RemoveIfKeepsTheOthersInOrder) {
  Queue queue;
  for (int job : {1, 2, 3, 4, 5}) queue.push(job);
  // Dropping 2 and 4 leaves 1, 3, 5; runOut then lets the drain take them in that order.
  queue.removeIf([](int job) { return job % 2 == 0; });
  queue.stop(Queue::Rest::runOut);
  EXPECT_EQ(drainWithNext(queue), (std::vector<int>{1, 3, 5}));
}

TEST(JobQueue, TheWakeHookRunsForEveryJobPostedAndAtStop) {
  int wakes = 0;
  Queue queue([&] { ++wakes; });
  queue.push(1);
  queue.push(2);
  EXPECT_EQ(wakes, 2);
  queue.stop(Queue::Rest::drop);
  // Two pushes and the stop make three wakes; the push after the stop is refused and adds none.
  EXPECT_EQ(wakes, 3);
  queue.push(3);
  EXPECT_EQ(wakes, 3) << "a refused job wakes nobody";
}

TEST(JobQueue, StopTellsWhetherTheWorkerIsInAStretchItCannotCutShort) {
  struct Case {
    const char* name;
    bool begin, endBeforeStop;
    bool stopSaysUnstoppable, endSaysRunning;
  };
  const std::vector<Case> cases = {
      {"never begun", false, false, false, true},
      {"begun and ended before the stop", true, true, false, true},
      {"inside at the stop", true, false, true, false},
  };
  for (const Case& c : cases) {
    Queue queue;
    if (c.begin) {
      EXPECT_TRUE(queue.beginUnstoppable()) << c.name;
    }
    bool ended = true;
    if (c.endBeforeStop) ended = queue.endUnstoppable();
    // stop() returns true only when a worker is between beginUnstoppable() and endUnstoppable() at
    // that moment.
    EXPECT_EQ(queue.stop(Queue::Rest::drop), c.stopSaysUnstoppable) << c.name;
    // endUnstoppable() returns false when the queue was stopped during the stretch, and true when
    // it was not.
    if (c.begin && !c.endBeforeStop) ended = queue.endUnstoppable();
    EXPECT_EQ(ended, c.endSaysRunning) << c.name;
    EXPECT_FALSE(queue.beginUnstoppable()) << c.name << ": nothing begins once stopped";
    EXPECT_FALSE(queue.stop(Queue::Rest::drop)) << c.name;
  }
}

TEST(WorkerThread, IsNamedAndSurvivesAWriteToAClosedPipe) {
  std::string name;
  bool pipeBlocked = false;
  int written = 0, error = 0;
  std::thread thread = startWorkerThread("kestrin-test", [&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    pipeBlocked = sigismember(&mask, SIGPIPE) == 1;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, the write fails with EPIPE; the SIGPIPE it also raises stays
    // pending because the thread blocks it.
    close(fds[0]);
    // Without SIGPIPE blocked this write would end the test process.
    written = int(write(fds[1], "x", 1));
    error = errno;
    close(fds[1]);
  });
  thread.join();
  EXPECT_EQ(name, "kestrin-test");
  EXPECT_TRUE(pipeBlocked);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
}

TEST(WorkerThread, ADetachedWorkerOwnsItsStateUntilItEnds) {
  // A worker left to finish a wait on its own keeps the queue it still uses alive, and lets go of
  // it when it ends.
  struct Flags {
    std::atomic<bool> inside{false}, release{false};
  };
  auto flags = std::make_shared<Flags>();
  auto queue = std::make_shared<Queue>();
  std::weak_ptr<Queue> watch = queue;
  // The lambda captures its own copies of both shared pointers, so the worker owns the queue and
  // flags however long it runs.
  std::thread thread = startWorkerThread("kestrin-test", [queue, flags] {
    queue->beginUnstoppable();
    flags->inside = true;
    while (!flags->release.load()) std::this_thread::yield();
    queue->endUnstoppable();
  });
  while (!flags->inside.load()) std::this_thread::yield();
  // The worker is inside its stretch, so stop() returns true and the worker must be left to
  // finish.
  EXPECT_TRUE(queue->stop(Queue::Rest::drop));
  thread.detach();
  // Dropping the test's reference leaves the worker's copy as the only one keeping the queue
  // alive.
  queue.reset();
  EXPECT_FALSE(watch.expired()) << "the worker still uses it";
  // Released, the worker ends its stretch and returns; its lambda is destroyed with its copy, and
  // the test spins until the queue is freed.
  flags->release = true;
  while (!watch.expired()) std::this_thread::yield();
}
