// The conversation with the agent on its own, over in-memory agent connections and a manual
// clock: one executor made on first use, its time-out and grace taken from the options, its
// handlers wired, its thread dropped on demand, the executor kept while a turn unwinds past the
// conversation, and the live turn steered and interrupted without its owner knowing its ids.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/turns/CodexAppServerConversation.h"
#include "support/CodexAppServerMemoryTransport.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Spawn.h"

namespace kestrin::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Memory = CodexAppServerMemoryTransport;
using Decision = CodexAppServerApprovalDecision;

// A notification is just a method and params with no id, so the conversation sends no reply to it.
std::string notification(const std::string& method, const json& params) {
  return json{{"method", method}, {"params", params}}.dump();
}
// Both helpers use thread thr_1, the id the thread/start answer in connect() hands out, and turn
// turn_1.
std::string turnStarted() { return notification("turn/started", {{"threadId", "thr_1"}, {"turn", {{"id", "turn_1"}}}}); }
std::string turnCompleted() {
  return notification("turn/completed", {{"threadId", "thr_1"}, {"turn", {{"id", "turn_1"}, {"status", "completed"}}}});
}
// A missing method reads as empty, so replies never count as a turn start.
bool startsTurn(const json& m) { return m.value("method", "") == "turn/start"; }

// Stores the turn's result where the test can read it after the spawned coroutine ends. The
// optional stays empty until the turn returns.
Task<void> keepResult(Task<WorkspaceCommandResult> turn, std::shared_ptr<std::optional<WorkspaceCommandResult>> out) {
  WorkspaceCommandResult result = co_await std::move(turn);
  *out = result;
}

class CodexAppServerConversationTest : public ::testing::Test {
 public:
  ManualClock clock;
  std::vector<std::shared_ptr<Memory>> connections;
  // What the agent does with each message after the handshake.
  std::function<void(Memory&, const json&)> agent = [](Memory& c, const json& m) {
    if (startsTurn(m)) c.pushLine(turnCompleted());
  };
  std::vector<std::string> approvals;
  std::vector<CodexAppServerTurnProgress> progress;
  std::unique_ptr<CodexAppServerConversation> conversation;

  // Static helpers, so the lambdas in make() capture only this. Each call opens a new in-memory
  // connection.
  static Task<CodexAppServerSessionStore::Transport> open(CodexAppServerConversationTest* test, std::stop_token) {
    co_return test->connect();
  }
  // Records each request's detail and always accepts, so a turn that asks for approval carries on.
  static Task<Decision> decide(CodexAppServerConversationTest* test, CodexAppServerApprovalRequest request,
                               std::stop_token) {
    test->approvals.push_back(request.detail);
    co_return Decision::accept;
  }

  // The conversation goes first, then pending events run, so coroutines it stopped can finish
  // before any spawned task still left is destroyed.
  void TearDown() override {
    conversation.reset();
    drainEvents();
    destroyAllSpawned();
  }

  void make(CodexAppServerConversation::Options options = {}) {
    // The clock, transport factory and handlers always overwrite the caller's. Only the other
    // fields, such as the time-outs, come from the options passed in.
    options.clock = &clock;
    options.makeTransport = [this](std::stop_token token) { return open(this, token); };
    options.approvalHandler = [this](CodexAppServerApprovalRequest r, std::stop_token t) { return decide(this, r, t); };
    options.progressHandler = [this](const CodexAppServerTurnProgress& p) { progress.push_back(p); };
    conversation = std::make_unique<CodexAppServerConversation>(std::move(options));
  }

  std::shared_ptr<Memory> connect() {
    auto connection = std::make_shared<Memory>(&clock);
    Memory* raw = connection.get();
    // Answers the handshake itself: initialize gets an empty result, thread/start gets thread
    // thr_1, and the initialized notification is ignored. Every other message goes to the current
    // agent.
    connection->onSend([this, raw](const std::string& line) {
      const json message = json::parse(line);
      const std::string method = message.value("method", "");
      if (method == "initialize") {
        raw->pushLine(json{{"id", message["id"]}, {"result", json::object()}}.dump());
      } else if (method == "thread/start") {
        raw->pushLine(json{{"id", message["id"]}, {"result", {{"thread", {{"id", "thr_1"}}}}}}.dump());
      } else if (method != "initialized") {
        // The agent member is read at send time, so a test can swap it between turns, as
        // FailedWritesAndANewThread does.
        agent(*raw, message);
      }
    });
    connections.push_back(connection);
    return connection;
  }

  std::shared_ptr<std::optional<WorkspaceCommandResult>> startTurn(std::stop_source source = {}) {
    auto out = std::make_shared<std::optional<WorkspaceCommandResult>>();
    CodexAppServerTurnRequest request;
    request.prompt = "do it";
    request.cwd = "/work";
    // The handle goes to lastTurn so a test can pass it to outliveWith. Events are drained once so
    // the turn runs as far as it can without the clock.
    lastTurn = spawn(keepResult(conversation->runTurn(request, source.get_token()), out), source);
    drainEvents();
    return out;
  }
  // Runs until the turn has a result, moving the clock only when nothing else can happen.
  void settle(const std::shared_ptr<std::optional<WorkspaceCommandResult>>& out) {
    // At most 200 rounds, each draining events and then, if no result is in, moving the clock to
    // the next due timer. A turn that never ends leaves out empty instead of hanging the test.
    for (int i = 0; i < 200 && !out->has_value(); ++i) {
      drainEvents(5);
      if (out->has_value()) break;
      if (auto due = clock.nextDue()) clock.advance(*due);
    }
  }
  // Parses every line sent on every connection opened so far and counts those with this method.
  int sent(const std::string& method) const {
    int n = 0;
    for (const auto& connection : connections)
      for (const auto& line : connection->sentLines()) n += json::parse(line).value("method", "") == method;
    return n;
  }

  SpawnHandle lastTurn;
};

TEST_F(CodexAppServerConversationTest, OneExecutorMadeOnFirstUse) {
  make();
  // Neither the check nor startNewThread creates the executor. The first executor() call does, and
  // later calls return that same object.
  EXPECT_FALSE(conversation->hasExecutor());
  conversation->startNewThread();
  EXPECT_FALSE(conversation->hasExecutor()) << "dropping a session that never was makes nothing";
  CodexAppServerExecutor* first = &conversation->executor();
  EXPECT_EQ(&conversation->executor(), first);
  // Making the executor opens no connection; the transport factory runs only when a turn needs it.
  EXPECT_TRUE(connections.empty()) << "no agent is started before a turn";
  auto out = startTurn();
  settle(out);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->status, WorkspaceCommandResultStatus::succeeded);
  // After a whole turn the same executor is still the one in use.
  EXPECT_EQ(&conversation->executor(), first);
}

TEST_F(CodexAppServerConversationTest, TimeOutAndGraceComeFromTheOptions) {
  // advances are applied in order, each followed by a drain. interrupts is the expected number of
  // turn/interrupt messages sent, and dropped says whether the connection was terminated.
  struct Case {
    const char* name;
    CodexAppServerConversation::Options options;
    std::vector<std::chrono::milliseconds> advances;
    int interrupts;
    bool dropped;
  };
  CodexAppServerConversation::Options shortTimes;
  shortTimes.turnTimeout = 10s;
  shortTimes.timeoutInterruptGrace = 2s;
  // Default options time a turn out at 300 s with a 5 s grace. At 299'999 ms nothing is sent; at
  // 300 s one interrupt goes out; the connection is terminated only once the full 5 s has passed
  // after that. shortTimes follows the same pattern at 10 s and 2 s.
  const std::vector<Case> cases = {
      {"product turn runs just under five minutes", {}, {299'999ms}, 0, false},
      {"product turn is interrupted at five minutes", {}, {300s}, 1, false},
      {"product grace holds just under five seconds", {}, {300s, 4'999ms}, 1, false},
      {"product grace ends at five seconds", {}, {300s, 5s}, 1, true},
      {"shorter turn is interrupted at its time-out", shortTimes, {10s}, 1, false},
      {"shorter grace ends at its end", shortTimes, {10s, 2s}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the connection list and makes a new conversation, so the counts checked are
    // that case's alone.
    connections.clear();
    // The agent starts the turn and then neither finishes it nor answers the interrupt.
    agent = [](Memory& conn, const json& m) {
      if (startsTurn(m)) conn.pushLine(turnStarted());
    };
    make(c.options);
    std::stop_source source;
    auto out = startTurn(source);
    // Advances add up. In {300s, 4'999ms} the second step lands 4.999 s into the grace, one
    // millisecond short of the drop.
    for (auto by : c.advances) {
      clock.advance(by);
      drainEvents();
    }
    EXPECT_EQ(sent("turn/interrupt"), c.interrupts);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]->terminateCount(), c.dropped ? 1 : 0);
    // The turn ends before its executor goes.
    source.request_stop();
    settle(out);
    ASSERT_TRUE(out->has_value());
    conversation.reset();
  }
}

TEST_F(CodexAppServerConversationTest, ApprovalsAndProgressReachTheirHandlers) {
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) {
      conn.pushLine(turnStarted());
      // The request carries id 8 so the agent can recognise the answer to it, and only that answer
      // completes the turn.
      conn.pushLine(
          R"({"id":8,"method":"item/commandExecution/requestApproval","params":{"threadId":"thr_1","turnId":"turn_1","itemId":"i1","command":"git push","cwd":"/work"}})");
    } else if (m.value("id", -1) == 8) {
      conn.pushLine(turnCompleted());
    }
  };
  make();
  auto out = startTurn();
  settle(out);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->status, WorkspaceCommandResultStatus::succeeded);
  // The handler was called once, with the command text as the request's detail.
  EXPECT_EQ(approvals, std::vector<std::string>{"git push"});
  ASSERT_FALSE(progress.empty());
  // TurnStarted carries the ids from the notification, and TurnEnded is the last progress event.
  EXPECT_EQ(progress.front(), CodexAppServerTurnProgress(CodexAppServerTurnProgress::TurnStarted{"thr_1", "turn_1"}));
  EXPECT_EQ(progress.back(), CodexAppServerTurnProgress(CodexAppServerTurnProgress::TurnEnded{}));
}

TEST_F(CodexAppServerConversationTest, DroppedSessionStartsTheNextTurnOnANewConnection) {
  make();
  // Two turns share the first connection. startNewThread then drops that session, so the third
  // turn opens a second one.
  for (int i = 0; i < 2; ++i) settle(startTurn());
  EXPECT_EQ(connections.size(), 1u);
  conversation->startNewThread();
  auto out = startTurn();
  settle(out);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->status, WorkspaceCommandResultStatus::succeeded);
  EXPECT_EQ(connections.size(), 2u);
}

TEST_F(CodexAppServerConversationTest, HostGoneWhileATurnUnwindsKeepsTheExecutorUntilItEnds) {
  // The agent answers the interrupt only after a while, so the cancelled turn is still inside the
  // executor when the conversation goes.
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) conn.pushLine(turnStarted());
  };
  make();
  std::stop_source source;
  auto out = startTurn(source);
  // outliveWith takes the spawned turn's handle, so the executor outlasts the conversation while
  // that turn unwinds.
  conversation->outliveWith(lastTurn);
  source.request_stop();
  // The conversation is destroyed while the stopped turn is still inside its executor, and settle
  // then drives that turn to a cancelled result.
  conversation.reset();
  settle(out);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->status, WorkspaceCommandResultStatus::cancelled);
}

TEST_F(CodexAppServerConversationTest, HostGoneWhileTwoTurnsUnwindKeepsTheExecutorUntilBothEnd) {
  // A newer request waits behind the older one; both are cancelled, and the waiting one ends first.
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) conn.pushLine(turnStarted());
  };
  make();
  std::stop_source older;
  auto first = startTurn(older);
  // Registered before the next startTurn, which overwrites lastTurn with the newer turn's handle.
  conversation->outliveWith(lastTurn);
  std::stop_source newer;
  auto second = startTurn(newer);
  conversation->outliveWith(lastTurn);
  newer.request_stop();
  older.request_stop();
  conversation.reset();
  // The waiting, newer turn is settled first, then the older one.
  settle(second);
  settle(first);
  ASSERT_TRUE(first->has_value());
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*first)->status, WorkspaceCommandResultStatus::cancelled);
  EXPECT_EQ((*second)->status, WorkspaceCommandResultStatus::cancelled);
}

// The owner steers and interrupts with nothing but the text: the ids and the connection are the
// conversation's. A steer the agent rejects comes back with its text; nothing goes out before the
// turn starts or after it ends.
TEST_F(CodexAppServerConversationTest, SteerAndInterruptReachOnlyTheLiveTurn) {
  using Delivery = CodexAppServerConversation::Delivery;
  std::vector<json> steers, interrupts;
  agent = [&](Memory& c, const json& m) {
    const std::string method = m.value("method", "");
    if (startsTurn(m)) {
      c.pushLine(turnStarted());
    } else if (method == "turn/steer") {
      steers.push_back(m);
      // Only a steer whose first input text is "rejected" gets an error reply; the other steer
      // gets no reply at all.
      if (m["params"]["input"][0]["text"] == "rejected")
        c.pushLine(json{{"id", m["id"]}, {"error", {{"code", -32600}, {"message", "expected turn mismatch"}}}}.dump());
    } else if (method == "turn/interrupt") {
      interrupts.push_back(m);
      // An interrupt is answered by completing turn_1 with status "interrupted", which ends the
      // turn.
      c.pushLine(notification("turn/completed",
                              {{"threadId", "thr_1"}, {"turn", {{"id", "turn_1"}, {"status", "interrupted"}}}}));
    }
  };
  make();
  // Before any turn exists, both calls report notLive and send nothing.
  EXPECT_EQ(conversation->steer("too early"), Delivery::notLive);
  EXPECT_EQ(conversation->interrupt(), Delivery::notLive);
  auto out = startTurn();
  ASSERT_TRUE(conversation->hasLiveTurn());
  EXPECT_TRUE(conversation->hasLiveConnection());

  EXPECT_EQ(conversation->steer("also this"), Delivery::sent);
  // "sent" means only that the write went out. The agent's rejection arrives later as a
  // SteerFailed progress event carrying the steered text.
  EXPECT_EQ(conversation->steer("rejected"), Delivery::sent);
  drainEvents();
  ASSERT_EQ(steers.size(), 2u);
  EXPECT_EQ(steers[0]["params"]["threadId"], "thr_1");
  EXPECT_EQ(steers[0]["params"]["expectedTurnId"], "turn_1");
  std::vector<std::string> rejected;
  for (const auto& p : progress)
    if (const auto* failed = std::get_if<CodexAppServerTurnProgress::SteerFailed>(&p.value))
      rejected.push_back(failed->steeredText);
  EXPECT_EQ(rejected, std::vector<std::string>{"rejected"});
  // The steer the agent never answered stays outstanding; the rejected one no longer counts.
  EXPECT_EQ(conversation->outstandingSteerCount(), 1u);

  EXPECT_EQ(conversation->interrupt(), Delivery::sent);
  settle(out);
  ASSERT_TRUE(out->has_value());
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0]["params"]["turnId"], "turn_1");
  EXPECT_FALSE(conversation->hasLiveTurn());
  // Once the turn ends, the live turn, the live connection and the outstanding steers all clear. A
  // late steer then sends nothing, so steers stays at two.
  EXPECT_FALSE(conversation->hasLiveConnection());
  EXPECT_EQ(conversation->outstandingSteerCount(), 0u);
  EXPECT_EQ(conversation->steer("too late"), Delivery::notLive);
  EXPECT_EQ(steers.size(), 2u);
}

// A steer or interrupt whose write fails is reported as failed; a new thread forgets the turn and
// its connection at once, and the next turn starts a new child.
TEST_F(CodexAppServerConversationTest, FailedWritesAndANewThread) {
  using Delivery = CodexAppServerConversation::Delivery;
  agent = [](Memory& c, const json& m) {
    if (startsTurn(m)) c.pushLine(turnStarted());
  };
  make();
  std::stop_source source;
  auto out = startTurn(source);
  ASSERT_TRUE(conversation->hasLiveTurn());
  // From here on, every write on the live connection fails with this message.
  connections.back()->failSends("the agent has gone");
  EXPECT_EQ(conversation->steer("also this"), Delivery::failed);
  EXPECT_EQ(conversation->interrupt(), Delivery::failed);
  // Steers whose write failed are not counted as outstanding.
  EXPECT_EQ(conversation->outstandingSteerCount(), 0u);

  conversation->startNewThread();
  EXPECT_FALSE(conversation->hasLiveTurn());
  EXPECT_FALSE(conversation->hasLiveConnection());
  // startNewThread terminates the connection at once, before the abandoned turn has settled.
  EXPECT_EQ(connections.back()->terminateCount(), 1);
  settle(out);
  ASSERT_TRUE(out->has_value());
  // The abandoned turn ends in some non-success status; the test does not pin down which.
  EXPECT_NE((*out)->status, WorkspaceCommandResultStatus::succeeded);

  // The replacement agent answers turn/start with turn/completed, so the next turn succeeds.
  agent = [](Memory& c, const json& m) {
    if (startsTurn(m)) c.pushLine(turnCompleted());
  };
  auto next = startTurn();
  settle(next);
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((*next)->status, WorkspaceCommandResultStatus::succeeded);
  // The second turn ran on a newly opened connection.
  EXPECT_EQ(connections.size(), 2u);
}

}  // namespace
}  // namespace kestrin::test
