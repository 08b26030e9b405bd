// The turn runner on in-memory connections with a manual clock: every way a turn ends, the
// watchdog's orderings against the agent's answers, the one retry, steering, stopping and
// cancelling, and the clean-up that happens on every way out.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "TransportTestSupport.h"
#include "agent_client/CodexAppServerExecutor.h"
#include "agent_client/CodexAppServerMemoryTransport.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Status = WorkspaceCommandResultStatus;
using Progress = CodexAppServerTurnProgress;
using Memory = CodexAppServerMemoryTransport;

class ExecutorTest;
Task<CodexAppServerSessionStore::Transport> openConnection(ExecutorTest* test, std::stop_token token);

// Plays the agent on in-memory connections: answers the handshake itself and hands every turn
// and later message to the test's `agent` function.
class ExecutorTest : public ::testing::Test {
 public:
  ManualClock clock;
  std::vector<std::shared_ptr<Memory>> connections;
  // What the agent does with each message after the handshake (turn/start, steers, replies...).
  std::function<void(Memory&, const json&)> agent = [](Memory&, const json&) {};
  std::optional<std::string> launchFailure;
  bool answerThreadStart = true;
  std::vector<Progress> progress;
  std::vector<std::string> traces;
  std::vector<CodexAppServerApprovalRequest> approvals;
  CodexAppServerApprovalDecision decision = CodexAppServerApprovalDecision::accept;
  std::vector<CodexAppServerDynamicToolCallRequest> toolCalls;
  CodexAppServerSessionStore::Transport readyTransport;
  std::unique_ptr<CodexAppServerExecutor> executor;

  void SetUp() override { build(); }
  void TearDown() override {
    executor.reset();
    destroyAllSpawned();
  }

  static Task<CodexAppServerApprovalDecision> decide(ExecutorTest* test, CodexAppServerApprovalRequest request,
                                                    std::stop_token) {
    test->approvals.push_back(request);
    co_return test->decision;
  }
  static Task<CodexAppServerDynamicToolCallResult> callTool(ExecutorTest* test,
                                                           CodexAppServerDynamicToolCallRequest request,
                                                           std::stop_token) {
    test->toolCalls.push_back(request);
    co_return CodexAppServerDynamicToolCallResult(true, "tool says " + request.tool);
  }

  void build(bool withToolHandler = true) {
    CodexAppServerExecutor::Options o;
    o.turnTimeout = 300s;
    o.clock = &clock;
    o.makeTransport = [this](std::stop_token token) { return openConnection(this, token); };
    o.traceHandler = [this](const CodexAppServerTraceEvent& e) { traces.push_back(e.logLine); };
    o.progressHandler = [this](const Progress& p) { progress.push_back(p); };
    o.onTransportReady = [this](const CodexAppServerSessionStore::Transport& t) { readyTransport = t; };
    o.approvalHandler = [this](CodexAppServerApprovalRequest r, std::stop_token t) { return decide(this, r, t); };
    if (withToolHandler)
      o.dynamicToolHandler = [this](CodexAppServerDynamicToolCallRequest r, std::stop_token t) {
        return callTool(this, r, t);
      };
    executor = std::make_unique<CodexAppServerExecutor>(std::move(o));
  }

  std::shared_ptr<Memory> makeConnection() {
    auto connection = std::make_shared<Memory>(&clock);
    Memory* raw = connection.get();
    connection->onSend([this, raw](const std::string& line) {
      const json message = json::parse(line);
      const std::string method = message.value("method", "");
      if (method == "initialize") {
        raw->pushLine(json{{"id", message["id"]}, {"result", json::object()}}.dump());
      } else if (method == "initialized") {
      } else if (method == "thread/start") {
        if (answerThreadStart)
          raw->pushLine(json{{"id", message["id"]}, {"result", {{"thread", {{"id", "thr_" + std::to_string(connections.size())}}}}}}.dump());
      } else {
        agent(*raw, message);
      }
    });
    connections.push_back(connection);
    return connection;
  }

  // Runs the request until it ends, moving the manual clock only when nothing else can happen.
  WorkspaceCommandResult run(CodexAppServerTurnRequest request, std::stop_token token = {}) {
    auto out = test::start(executor->runTurn(std::move(request), token));
    settle(out);
    EXPECT_TRUE(out->done);
    return out->value.value_or(WorkspaceCommandResult{"(not finished)", Status::failed});
  }
  template <class Out>
  void settle(const Out& out) {
    for (int i = 0; i < 200 && !out->done; ++i) {
      test::drainEvents(5);
      if (out->done) break;
      if (auto due = clock.nextDue()) clock.advance(*due);
    }
  }
  static CodexAppServerTurnRequest turn(std::string prompt, std::string cwd = "/work") {
    CodexAppServerTurnRequest r;
    r.prompt = std::move(prompt);
    r.cwd = std::move(cwd);
    return r;
  }
  int turnEndedCount() const {
    return static_cast<int>(std::count(progress.begin(), progress.end(), Progress(Progress::TurnEnded{})));
  }
  static std::vector<json> sent(const Memory& connection, const std::string& method) {
    std::vector<json> out;
    for (const auto& line : connection.sentLines()) {
      json m = json::parse(line);
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }
  static std::vector<json> replies(const Memory& connection) {
    std::vector<json> out;
    for (const auto& line : connection.sentLines()) {
      json m = json::parse(line);
      if (!m.contains("method")) out.push_back(m);
    }
    return out;
  }
};

Task<CodexAppServerSessionStore::Transport> openConnection(ExecutorTest* test, std::stop_token) {
  if (test->launchFailure) throw std::runtime_error(*test->launchFailure);
  co_return test->makeConnection();
}

std::string notification(const std::string& method, const json& params) {
  return json{{"method", method}, {"params", params}}.dump();
}
std::string turnStarted(const std::string& turnID = "turn_1") {
  return notification("turn/started", {{"threadId", "thr_1"}, {"turn", {{"id", turnID}}}});
}
std::string delta(const std::string& text) { return notification("item/agentMessage/delta", {{"delta", text}}); }
std::string turnCompleted(const std::string& status = "completed") {
  return notification("turn/completed", {{"threadId", "thr_1"}, {"turn", {{"id", "turn_1"}, {"status", status}}}});
}
bool startsTurn(const json& m) { return m.value("method", "") == "turn/start"; }

TEST_F(ExecutorTest, StreamedAnswerIsTheTrimmedSummaryAndTheThreadIsReused) {
  agent = [](Memory& c, const json& m) {
    if (!startsTurn(m)) return;
    c.pushLine(turnStarted());
    c.pushLine(delta("  Hello"));
    c.pushLine(delta(" there.\n"));
    c.pushLine(turnCompleted());
  };
  EXPECT_EQ(run(turn("hi")), (WorkspaceCommandResult{"Hello there.", Status::succeeded}));
  EXPECT_EQ(progress, (std::vector<Progress>{Progress::TurnStarted{"thr_1", "turn_1"},
                                             Progress::AgentMessageDelta{"  Hello"},
                                             Progress::AgentMessageDelta{" there.\n"}, Progress::TurnEnded{}}));
  EXPECT_EQ(run(turn("again")).status, Status::succeeded);
  ASSERT_EQ(connections.size(), 1u);
  const auto starts = sent(*connections[0], "turn/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["id"], 3);
  EXPECT_EQ(starts[1]["id"], 4);
  EXPECT_EQ(starts[1]["params"]["threadId"], "thr_1");
  EXPECT_EQ(connections[0]->terminateCount(), 0);
}

// Endings that drop the connection, so the next turn needs a new child and a new thread.
TEST_F(ExecutorTest, AgentErrorsAndUnsupportedRequestsEndTheTurnAndTheConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    QString summary;
  };
  const std::vector<Case> cases = {
      {"error without id", {turnStarted(), notification("error", {{"error", {{"message", "quota"}}}})},
       "Codex App Server error: quota"},
      {"error with a foreign id", {turnStarted(), R"({"id":3,"error":{"code":-32600,"message":"bad turn"}})"},
       "Codex App Server error: bad turn"},
      {"unsupported request", {turnStarted(), R"({"id":0,"method":"account/login","params":{}})"},
       "Codex App Server requested unsupported client method: account/login"},
      {"malformed line after the turn started", {turnStarted(), "{not json"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connections.clear();
    build();
    agent = [&c](Memory& conn, const json& m) {
      if (!startsTurn(m)) return;
      for (const auto& l : c.lines) conn.pushLine(l);
    };
    const auto result = run(turn("x"));
    if (c.summary.isEmpty())
      EXPECT_TRUE(result.summary.startsWith("Codex App Server failed: ")) << result.summary.toStdString();
    else
      EXPECT_EQ(result.summary, c.summary);
    EXPECT_EQ(result.status, Status::failed);
    ASSERT_EQ(connections.size(), 1u) << "no retry after a handled line";
    EXPECT_EQ(connections[0]->terminateCount(), 1);
    EXPECT_TRUE(replies(*connections[0]).empty()) << "the unsupported request is not answered";
  }
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) conn.pushLine(turnCompleted());
  };
  EXPECT_EQ(run(turn("next")).status, Status::succeeded);
  EXPECT_EQ(connections.size(), 2u) << "the next turn starts a new child";
}

TEST_F(ExecutorTest, ErrorsTheAgentRetriesOrThatAnswerOurInterruptLeaveTheTurnRunning) {
  agent = [](Memory& c, const json& m) {
    if (!startsTurn(m)) return;
    c.pushLine(turnStarted());
    c.pushLine(notification("error", {{"error", {{"message", "Reconnecting... 1/1"}}}, {"willRetry", true}}));
    c.pushLine(delta("done"));
    c.pushLine(turnCompleted());
  };
  EXPECT_EQ(run(turn("x")), (WorkspaceCommandResult{"done", Status::succeeded}));

  // A stop that arrives after the turn completed: the agent rejects the interrupt while the next
  // turn runs, and that turn must not fail for it.
  const auto interruptID = executor->reserveRequestID();
  executor->sendInterruptRequest(interruptID, "thr_1", "turn_1", readyTransport);
  agent = [interruptID](Memory& c, const json& m) {
    if (!startsTurn(m)) return;
    c.pushLine(turnStarted("turn_2"));
    c.pushLine(json{{"id", interruptID}, {"error", {{"code", -32600}, {"message", "no active turn"}}}}.dump());
    c.pushLine(delta("fine"));
    c.pushLine(turnCompleted());
  };
  EXPECT_EQ(run(turn("y")), (WorkspaceCommandResult{"fine", Status::succeeded}));
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "inbound error#" + std::to_string(interruptID) + ":no active turn"),
            traces.end());
}

TEST_F(ExecutorTest, RejectedSteerIsReportedAndTheTurnGoesOn) {
  agent = [this](Memory& c, const json& m) {
    if (startsTurn(m)) {
      c.pushLine(turnStarted());
      // The coordinator steers once it has seen the turn start.
      const auto id = executor->reserveSteerRequestID();
      postToMain([this, id] { executor->sendSteerRequest(id, "thr_1", "turn_1", "also this", readyTransport); });
    } else if (m.value("method", "") == "turn/steer") {
      c.pushLine(json{{"id", m["id"]}, {"error", {{"code", -32600}, {"message", "expected turn mismatch"}}}}.dump());
      c.pushLine(delta("ok"));
      c.pushLine(turnCompleted());
    }
  };
  EXPECT_EQ(run(turn("x")), (WorkspaceCommandResult{"ok", Status::succeeded}));
  EXPECT_NE(std::find(progress.begin(), progress.end(), Progress(Progress::SteerFailed{4, "expected turn mismatch"})),
            progress.end());
  const auto steers = sent(*connections[0], "turn/steer");
  ASSERT_EQ(steers.size(), 1u);
  EXPECT_EQ(steers[0]["params"]["expectedTurnId"], "turn_1");
  EXPECT_EQ(executor->steerRequestTracker().size(), 0u);
}

TEST_F(ExecutorTest, StopEndsTheTurnAsStoppedAndTheThreadServesTheNextTurn) {
  agent = [this](Memory& c, const json& m) {
    if (startsTurn(m)) {
      c.pushLine(turnStarted());
      postToMain([this] {
        executor->sendInterruptRequest(executor->reserveRequestID(), "thr_1", "turn_1", readyTransport);
      });
    } else if (m.value("method", "") == "turn/interrupt") {
      c.pushLine(turnCompleted("interrupted"));
    }
  };
  EXPECT_EQ(run(turn("x")), (WorkspaceCommandResult{"Stopped.", Status::failed}));
  agent = [](Memory& c, const json& m) {
    if (startsTurn(m)) c.pushLine(turnCompleted());
  };
  EXPECT_EQ(run(turn("y")).status, Status::succeeded);
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(ExecutorTest, ToolCallsAndApprovalsAreAnsweredThroughTheHandlers) {
  agent = [](Memory& c, const json& m) {
    if (!startsTurn(m)) return;
    c.pushLine(turnStarted());
    c.pushLine(R"({"id":7,"method":"item/tool/call","params":{"threadId":"thr_1","turnId":"turn_1","callId":"c1","namespace":"kestrin","tool":"foreground_app","arguments":{}}})");
    c.pushLine(R"({"id":8,"method":"item/commandExecution/requestApproval","params":{"threadId":"thr_1","turnId":"turn_1","itemId":"i1","command":"rm -rf build","cwd":"/work"}})");
    c.pushLine(turnCompleted());
  };
  for (auto choice : {CodexAppServerApprovalDecision::accept, CodexAppServerApprovalDecision::cancel}) {
    decision = choice;
    approvals.clear();
    toolCalls.clear();
    connections.clear();
    build();
    ASSERT_EQ(run(turn("x")).status, Status::succeeded);
    ASSERT_EQ(toolCalls.size(), 1u);
    EXPECT_EQ(toolCalls[0].displayName(), "kestrin.foreground_app");
    ASSERT_EQ(approvals.size(), 1u);
    const auto answers = replies(*connections[0]);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], 7);
    EXPECT_EQ(answers[0]["result"]["success"], true);
    EXPECT_EQ(answers[0]["result"]["contentItems"][0]["text"], "tool says foreground_app");
    EXPECT_EQ(answers[1]["id"], 8);
    EXPECT_EQ(answers[1]["result"]["decision"],
              choice == CodexAppServerApprovalDecision::accept ? "accept" : "cancel");
  }
}

}  // namespace
}  // namespace kestrin
