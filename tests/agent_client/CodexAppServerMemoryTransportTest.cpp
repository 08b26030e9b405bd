// The in-memory transport that the session and turn logic tests run on: it must read, cancel,
// end and fail exactly like the real one.

#include <gtest/gtest.h>

#include "support/CodexAppServerMemoryTransport.h"
#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "support/TaskOutcome.h"
#include "support/ManualClock.h"

using namespace kestrin;
using namespace std::chrono_literals;
using Read = CodexAppServerLineRead;

TEST(MemoryTransport, DeliversTimedLinesInOrderThenEndOfStream) {
  ManualClock clock;
  CodexAppServerMemoryTransport transport(&clock);
  transport.pushLine("first");
  transport.pushLineAfter(5s, "third");
  transport.pushLineAfter(1s, "second");

  auto first = test::finish(transport.nextLine({}));
  EXPECT_EQ(first->value->line, "first");
  auto pending = test::start(transport.nextLine({}));
  test::drainEvents();
  EXPECT_FALSE(pending->done);
  EXPECT_TRUE(transport.readerWaiting());
  clock.advance(1s);
  ASSERT_TRUE(test::runUntil([&] { return pending->done; }, 1s));
  EXPECT_EQ(pending->value->line, "second");
  clock.advance(4s);
  transport.pushEndOfStream();
  EXPECT_EQ(test::finish(transport.nextLine({}))->value->line, "third");
  EXPECT_EQ(test::finish(transport.nextLine({}))->value->status, Read::Status::endOfStream);
}

TEST(MemoryTransport, CancelTerminateAndFailures) {
  ManualClock clock;
  CodexAppServerMemoryTransport transport(&clock);

  // A cancelled read leaves the next line for the next reader.
  std::stop_source stop;
  auto cancelled = test::start(transport.nextLine(stop.get_token()));
  test::drainEvents();
  stop.request_stop();
  ASSERT_TRUE(test::runUntil([&] { return cancelled->done; }, 1s));
  EXPECT_EQ(cancelled->value->status, Read::Status::cancelled);
  transport.pushLine("kept");
  EXPECT_EQ(test::finish(transport.nextLine({}))->value->line, "kept");

  // Sends are recorded with one line feed and can be answered on the spot.
  transport.onSend([&](const std::string& line) {
    if (line.find("\"ping\"") != std::string::npos) transport.pushLine("pong");
  });
  transport.send(R"({"method":"ping"})");
  transport.send("{}\n");
  EXPECT_EQ(transport.sentLines(), (std::vector<std::string>{"{\"method\":\"ping\"}\n", "{}\n"}));
  EXPECT_EQ(test::finish(transport.nextLine({}))->value->line, "pong");

  transport.failSends("Broken pipe");
  EXPECT_THROW(transport.send("{}"), CodexAppServerStdioTransportError);

  // terminate() ends a waiting read at once.
  auto waiting = test::start(transport.nextLine({}));
  test::drainEvents();
  transport.terminate();
  ASSERT_TRUE(test::runUntil([&] { return waiting->done; }, 1s));
  EXPECT_EQ(waiting->value->status, Read::Status::endOfStream);
  EXPECT_EQ(transport.terminateCount(), 1);

  CodexAppServerMemoryTransport broken(&clock);
  broken.pushLine("before");
  broken.pushReadError("bad read");
  EXPECT_EQ(test::finish(broken.nextLine({}))->value->line, "before");
  EXPECT_TRUE(test::finish(broken.nextLine({}))->error);
}
