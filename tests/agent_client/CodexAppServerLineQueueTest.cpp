// The queue between a transport and its one reader: a reader that leaves mid-wait, by
// cancellation or because its task was destroyed, must free the queue for the next reader.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_client/transport/CodexAppServerLineQueue.h"
#include "support/EventLoop.h"
#include "support/MainThread.h"
#include "support/Spawn.h"

using namespace kestrin;

namespace {

// Records what each read gave: the line, "<end>", "<cancelled>" or the error's text.
Task<void> readInto(std::shared_ptr<CodexAppServerLineQueue> queue, std::stop_token token,
                    std::shared_ptr<std::vector<std::string>> log) {
  // A read that throws, such as the refusal of a second reader while one already waits, is logged
  // as its message text, so a test can compare errors in the same list as lines, ends and
  // cancellations.
  try {
    CodexAppServerLineRead read = co_await CodexAppServerLineQueue::read(queue, token);
    switch (read.status) {
      case CodexAppServerLineRead::Status::line: log->push_back(read.line); break;
      case CodexAppServerLineRead::Status::endOfStream: log->push_back("<end>"); break;
      case CodexAppServerLineRead::Status::cancelled: log->push_back("<cancelled>"); break;
    }
  } catch (const std::exception& e) {
    log->push_back(e.what());
  }
}

}  // namespace

// Both ways of leaving a wait run the same checks. Afterwards the queue reports no waiting reader,
// and two later readers still receive one pushed line and then the end, in that order.
TEST(CodexAppServerLineQueue, AReaderThatLeftMidWaitFreesTheQueue) {
  struct Case {
    const char* name;
    bool destroyTask;  // otherwise the read is cancelled by its token
    std::vector<std::string> firstReader;
  };
  // A destroyed task logs nothing, because its coroutine never resumes after the read. A cancelled
  // read resumes and logs the cancelled status.
  const std::vector<Case> cases = {
      {"the waiting task is destroyed", true, {}},
      {"the waiting read is cancelled", false, {"<cancelled>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<CodexAppServerLineQueue>();
    auto first = std::make_shared<std::vector<std::string>>();
    std::stop_source stop;
    spawn(readInto(queue, stop.get_token(), first), stop);
    // Draining runs the spawned coroutine up to its suspended read, so readerWaiting() is true
    // before the reader is made to leave.
    test::drainEvents();
    ASSERT_TRUE(queue->readerWaiting());
    if (c.destroyTask) {
      // Destroying the suspended task delivers no cancellation at all, yet the queue must still
      // drop its waiter.
      destroyAllSpawned();
    } else {
      stop.request_stop();
    }
    test::drainEvents();
    EXPECT_EQ(*first, c.firstReader);
    EXPECT_FALSE(queue->readerWaiting());

    // The next reader is not told the queue is "already being read", waiting or not.
    auto next = std::make_shared<std::vector<std::string>>();
    // This reader is spawned without draining first, so push() may reach it before or after it
    // starts waiting. In either case it must receive "kept".
    spawn(readInto(queue, {}, next));
    queue->push("kept");
    test::drainEvents();
    spawn(readInto(queue, {}, next));
    // end() comes before the second reader has had its events drained, and that reader must still
    // see end of stream once the earlier line has been consumed.
    queue->end();
    test::drainEvents();
    EXPECT_EQ(*next, (std::vector<std::string>{"kept", "<end>"}));
    // Every reader in the case finished or was destroyed, so no spawned task is left over into the
    // next case.
    EXPECT_EQ(liveSpawnedCount(), 0u);
  }
}

// The refusal is logged before any draining, while the first reader is still suspended and has
// logged nothing.
TEST(CodexAppServerLineQueue, ASecondReaderWhileOneWaitsIsRefused) {
  auto queue = std::make_shared<CodexAppServerLineQueue>();
  auto log = std::make_shared<std::vector<std::string>>();
  spawn(readInto(queue, {}, log));
  spawn(readInto(queue, {}, log));
  EXPECT_EQ(*log, (std::vector<std::string>{"Codex App Server output is already being read."}));
  // close() wakes the first reader, which is still waiting, with end of stream. That end lands
  // after the refusal in the shared log.
  queue->close();
  test::drainEvents();
  EXPECT_EQ(log->back(), "<end>");
}

TEST(CodexAppServerLineQueueDeathTest, FeedingItFromAnotherThreadStopsTheProgram) {
  // The death checks exist only in builds where mainThreadChecks is true. Otherwise none of the
  // three calls dies and the expectations would fail.
  if (!mainThreadChecks) GTEST_SKIP() << "release builds compile the main-thread checks away";
  // The threadsafe style re-executes the test binary for each death statement, which suits a
  // statement that starts its own thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* call;
    std::function<void(CodexAppServerLineQueue&)> feed;
  };
  const std::vector<Case> cases = {
      {"CodexAppServerLineQueue::push", [](CodexAppServerLineQueue& q) { q.push("line"); }},
      {"CodexAppServerLineQueue::end", [](CodexAppServerLineQueue& q) { q.end(); }},
      {"CodexAppServerLineQueue::close", [](CodexAppServerLineQueue& q) { q.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The expected message is built from the call's name, so each feed must die with a message
    // naming exactly the method it called.
    EXPECT_DEATH(
        {
          CodexAppServerLineQueue queue;
          std::thread worker([&] { c.feed(queue); });
          worker.join();
        },
        std::string(c.call) + " was called off the main thread");
  }
}
