// The turn runner on in-memory connections with a manual clock: every way a turn ends, the
// watchdog's orderings against the agent's answers, the one retry, steering, stopping and
// cancelling, and the clean-up that happens on every way out.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/TaskOutcome.h"
#include "agent_client/turns/CodexAppServerExecutor.h"
#include "support/CodexAppServerMemoryTransport.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Sleep.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Status = WorkspaceCommandResultStatus;
using Progress = CodexAppServerTurnProgress;
using Memory = CodexAppServerMemoryTransport;

class ExecutorTest;
// Declared ahead so that build() can route makeTransport here, while the body below needs the
// complete fixture to reach makeConnection and the launch settings.
Task<CodexAppServerSessionStore::Transport> openConnection(ExecutorTest* test, std::stop_token token);

// Plays the agent on in-memory connections: answers the handshake itself and hands every turn
// and later message to the test's `agent` function.
class ExecutorTest : public ::testing::Test {
 public:
  // Shared by the executor through Options::clock, by every connection and by the handler and
  // launch delays. Tests move it only with advance, so each timed wait fires in order of its due
  // time.
  ManualClock clock;
  // Every connection opened, in order of opening, so index 0 is the first child. Cases clear it to
  // count the children they open, and the thread ids handed out by thread/start derive from its
  // size.
  std::vector<std::shared_ptr<Memory>> connections;
  // What the agent does with each message after the handshake (turn/start, steers, replies...).
  std::function<void(Memory&, const json&)> agent = [](Memory&, const json&) {};
  // When set, openConnection throws this text before any connection is made, so connections stays
  // empty.
  std::optional<std::string> launchFailure;
  // False leaves thread/start unanswered, which holds the attempt inside its handshake until
  // something else ends it.
  bool answerThreadStart = true;
  std::vector<Progress> progress;
  std::vector<std::string> traces;
  std::vector<CodexAppServerApprovalRequest> approvals;
  CodexAppServerApprovalDecision decision = CodexAppServerApprovalDecision::accept;
  std::vector<CodexAppServerDynamicToolCallRequest> toolCalls;
  // The last transport given to onTransportReady. Tests pass it back to sendInterruptRequest and
  // sendSteerRequest, playing the coordinator that stops or steers a running turn.
  CodexAppServerSessionStore::Transport readyTransport;
  // Replaced by each build(), which drops any cached session, so a case that rebuilds starts with
  // no reused child.
  std::unique_ptr<CodexAppServerExecutor> executor;
  // The collaborator that throws (see failAt); empty: none does.
  std::string failing;
  int instructionReads = 0;
  // How long the approval and tool handlers take, on the test's clock.
  std::chrono::milliseconds handlerDelay{0};
  // Plays initialize and thread/start when set and it returns true; else the default answers.
  std::function<bool(Memory&, const json&)> handshake;
  // Runs after the connection is recorded and before it is returned, so connections.size() already
  // counts it inside the callback.
  std::function<void(Memory&)> onNewConnection;
  // How long starting a child takes, on the test's clock; a start that is stopped gives nothing.
  std::chrono::milliseconds launchDelay{0};
  // Counts launches whose delay was cut short by the stop token; those launches return no
  // transport.
  int stoppedLaunches = 0;

  void SetUp() override { build(); }
  // The executor is reset before destroyAllSpawned runs.
  void TearDown() override {
    executor.reset();
    destroyAllSpawned();
  }

  // Throws only when a test armed this exact point. Each collaborator passes its own name, so a
  // single case can make exactly one of them fail.
  void failAt(const std::string& point) const {
    if (failing == point) throw std::runtime_error("boom");
  }

  // The request is recorded before the delay, so approvals counts a request whose handler is still
  // pending. The sleep's status is ignored: a cancelled wait still falls through to failAt and to
  // the configured decision.
  static Task<CodexAppServerApprovalDecision> decide(ExecutorTest* test, CodexAppServerApprovalRequest request,
                                                    std::stop_token token) {
    test->approvals.push_back(request);
    if (test->handlerDelay > 0ms) {
      const WaitStatus waited = co_await sleepFor(test->clock, test->handlerDelay, token);
      (void)waited;
    }
    test->failAt("approval");
    co_return test->decision;
  }
  // Mirrors decide: the call is recorded first, then the handler waits out handlerDelay. It always
  // answers success, with the text "tool says " followed by the tool name.
  static Task<CodexAppServerDynamicToolCallResult> callTool(ExecutorTest* test,
                                                           CodexAppServerDynamicToolCallRequest request,
                                                           std::stop_token token) {
    test->toolCalls.push_back(request);
    if (test->handlerDelay > 0ms) {
      const WaitStatus waited = co_await sleepFor(test->clock, test->handlerDelay, token);
      (void)waited;
    }
    co_return CodexAppServerDynamicToolCallResult(true, "tool says " + request.tool);
  }

  // Wires every collaborator back to the fixture. Each resolver and handler calls failAt with its
  // own point name, so a case can make any one of them throw. Passing false leaves
  // dynamicToolHandler unset.
  void build(bool withToolHandler = true) {
    CodexAppServerExecutor::Options o;
    // A default long enough never to fire on its own; cases that exercise the watchdog set
    // turnTimeoutOverride instead.
    o.turnTimeout = 300s;
    o.clock = &clock;
    o.makeTransport = [this](std::stop_token token) { return openConnection(this, token); };
    o.traceHandler = [this](const CodexAppServerTraceEvent& e) {
      traces.push_back(e.logLine);
      // The failure point is "trace " plus the first word of the log line, so a line starting
      // "dynamicToolStarted ..." arms "trace dynamicToolStarted". A line with no space yields the
      // whole line, since find returns npos.
      failAt("trace " + e.logLine.substr(0, e.logLine.find(' ')));
    };
    o.progressHandler = [this](const Progress& p) {
      progress.push_back(p);
      // Only TurnStarted progress can throw; every other kind is just recorded.
      if (std::holds_alternative<Progress::TurnStarted>(p.value)) failAt("progress turnStarted");
    };
    o.onTransportReady = [this](const CodexAppServerSessionStore::Transport& t) {
      readyTransport = t;
      failAt("transportReady");
    };
    o.dynamicToolSpecsResolver = [this] {
      failAt("toolSpecs");
      return std::vector<CodexAppServerDynamicToolSpec>{};
    };
    o.configOverridesResolver = [this] {
      failAt("configOverrides");
      return CodexAppServerMessage::object();
    };
    o.developerInstructionsResolver = [this](const std::string&) -> std::optional<std::string> {
      ++instructionReads;
      failAt("instructions");
      return std::nullopt;
    };
    o.approvalHandler = [this](CodexAppServerApprovalRequest r, std::stop_token t) { return decide(this, r, t); };
    if (withToolHandler)
      o.dynamicToolHandler = [this](CodexAppServerDynamicToolCallRequest r, std::stop_token t) {
        return callTool(this, r, t);
      };
    executor = std::make_unique<CodexAppServerExecutor>(std::move(o));
  }

  std::shared_ptr<Memory> makeConnection() {
    auto connection = std::make_shared<Memory>(&clock);
    // A raw pointer rather than the shared_ptr, so the callback stored inside the connection does
    // not keep that same connection alive.
    Memory* raw = connection.get();
    connection->onSend([this, raw](const std::string& line) {
      const json message = json::parse(line);
      const std::string method = message.value("method", "");
      // The handshake hook sees only initialize and thread/start. Returning true means it handled
      // the message itself; false lets the default answers below run.
      if ((method == "initialize" || method == "thread/start") && handshake && handshake(*raw, message)) return;
      if (method == "initialize") {
        // Echoes the request id with an empty result, which is enough for the handshake to go on.
        raw->pushLine(json{{"id", message["id"]}, {"result", json::object()}}.dump());
      } else if (method == "initialized") {
      } else if (method == "thread/start") {
        if (answerThreadStart)
          raw->pushLine(json{{"id", message["id"]}, {"result", {{"thread", {{"id", "thr_" + std::to_string(connections.size())}}}}}}.dump());
      } else {
        // Everything after the handshake, including replies the executor writes, goes to the
        // current agent function.
        agent(*raw, message);
      }
    });
    connections.push_back(connection);
    if (onNewConnection) onNewConnection(*connection);
    return connection;
  }

  // Runs the request until it ends, moving the manual clock only when nothing else can happen.
  WorkspaceCommandResult run(CodexAppServerTurnRequest request, std::stop_token token = {}) {
    // Starts the coroutine on the test event loop, then drives it with settle until it finishes.
    auto out = test::start(executor->runTurn(std::move(request), token));
    settle(out);
    EXPECT_TRUE(out->done);
    // A run that never finishes yields a failed "(not finished)" result, so equality checks in the
    // caller fail as well as the EXPECT above.
    return out->value.value_or(WorkspaceCommandResult{"(not finished)", Status::failed});
  }
  template <class Out>
  void settle(const Out& out) {
    // Up to 200 rounds. Each round first drains pending events, and only if the request is still
    // not done does it advance the clock to the next due timer. Timers therefore fire one at a
    // time, each after all work it unblocks has settled.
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
  // Used to check that each request reports exactly one TurnEnded, however many attempts or
  // children it took.
  int turnEndedCount() const {
    return static_cast<int>(std::count(progress.begin(), progress.end(), Progress(Progress::TurnEnded{})));
  }
  // Parses every line the executor wrote on this connection and keeps those whose method matches.
  static std::vector<json> sent(const Memory& connection, const std::string& method) {
    std::vector<json> out;
    for (const auto& line : connection.sentLines()) {
      json m = json::parse(line);
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }
  // Lines without a method are responses; requests and notifications both carry a method.
  static std::vector<json> replies(const Memory& connection) {
    std::vector<json> out;
    for (const auto& line : connection.sentLines()) {
      json m = json::parse(line);
      if (!m.contains("method")) out.push_back(m);
    }
    return out;
  }
};

Task<CodexAppServerSessionStore::Transport> openConnection(ExecutorTest* test, std::stop_token token) {
  // Throws before the first suspension, so no connection is ever recorded for a launch that fails
  // this way.
  if (test->launchFailure) throw std::runtime_error(*test->launchFailure);
  if (test->launchDelay > 0ms) {
    const WaitStatus started = co_await sleepFor(test->clock, test->launchDelay, token);
    // A stopped launch returns a null transport and is counted in stoppedLaunches.
    if (started == WaitStatus::Cancelled) {
      ++test->stoppedLaunches;
      co_return nullptr;
    }
  }
  co_return test->makeConnection();
}

std::string notification(const std::string& method, const json& params) {
  return json{{"method", method}, {"params", params}}.dump();
}
std::string turnStarted(const std::string& turnID = "turn_1") {
  // Uses thread "thr_1", the id the first connection hands out.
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
  // The summary is the joined deltas trimmed: "  Hello" plus " there.\n" gives "Hello there.",
  // while the progress events keep the raw text.
  EXPECT_EQ(run(turn("hi")), (WorkspaceCommandResult{"Hello there.", Status::succeeded}));
  EXPECT_EQ(progress, (std::vector<Progress>{Progress::TurnStarted{"thr_1", "turn_1"},
                                             Progress::AgentMessageDelta{"  Hello"},
                                             Progress::AgentMessageDelta{" there.\n"}, Progress::TurnEnded{}}));
  EXPECT_EQ(run(turn("again")).status, Status::succeeded);
  ASSERT_EQ(connections.size(), 1u);
  const auto starts = sent(*connections[0], "turn/start");
  ASSERT_EQ(starts.size(), 2u);
  // Ids are per connection: initialize takes 1, thread/start 2 and this turn/start 3. The
  // notification initialized takes none, so the reused connection's next turn/start gets 4.
  EXPECT_EQ(starts[0]["id"], 3);
  EXPECT_EQ(starts[1]["id"], 4);
  EXPECT_EQ(starts[1]["params"]["threadId"], "thr_1");
  // Neither turn ended the child, so the connection stays alive for reuse.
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
    // Each case rebuilds the executor and clears connections, so it starts without a cached
    // session and counts only its own child.
    connections.clear();
    build();
    agent = [&c](Memory& conn, const json& m) {
      if (!startsTurn(m)) return;
      for (const auto& l : c.lines) conn.pushLine(l);
    };
    const auto result = run(turn("x"));
    // An empty summary marks the parse failure, whose message text is only checked by prefix.
    if (c.summary.isEmpty())
      EXPECT_TRUE(result.summary.startsWith("Codex App Server failed: ")) << result.summary.toStdString();
    else
      EXPECT_EQ(result.summary, c.summary);
    EXPECT_EQ(result.status, Status::failed);
    ASSERT_EQ(connections.size(), 1u) << "no retry after a handled line";
    EXPECT_EQ(connections[0]->terminateCount(), 1);
    EXPECT_TRUE(replies(*connections[0]).empty()) << "the unsupported request is not answered";
  }
  // This agent serves the executor built by the last case, whose connection was terminated.
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) conn.pushLine(turnCompleted());
  };
  // That last case's connection stays in the vector, so the new child makes the count 2.
  EXPECT_EQ(run(turn("next")).status, Status::succeeded);
  EXPECT_EQ(connections.size(), 2u) << "the next turn starts a new child";
}

TEST_F(ExecutorTest, ErrorsTheAgentRetriesOrThatAnswerOurInterruptLeaveTheTurnRunning) {
  agent = [](Memory& c, const json& m) {
    if (!startsTurn(m)) return;
    c.pushLine(turnStarted());
    // Errors flagged willRetry are reported as AgentRetrying and do not end the turn.
    c.pushLine(notification("error", {{"error", {{"message", "Reconnecting... 1/1"}}}, {"willRetry", true}}));
    // Its text is the agent's: what cannot be shown safely is taken out.
    c.pushLine(notification("error", {{"error", {{"message", "Reconnecting\u202e... 2/2\x07"}}}, {"willRetry", true}}));
    c.pushLine(delta("done"));
    c.pushLine(turnCompleted());
  };
  EXPECT_EQ(run(turn("x")), (WorkspaceCommandResult{"done", Status::succeeded}));
  // Each retry is reported, so the user learns why nothing seems to happen.
  EXPECT_EQ(progress, (std::vector<Progress>{Progress::TurnStarted{"thr_1", "turn_1"},
                                             Progress::AgentRetrying{"Reconnecting... 1/1"},
                                             Progress::AgentRetrying{"Reconnecting... 2/2"},
                                             Progress::AgentMessageDelta{"done"}, Progress::TurnEnded{}}));

  // A stop that arrives after the turn completed: the agent rejects the interrupt while the next
  // turn runs, and that turn must not fail for it.
  const auto interruptID = executor->reserveRequestID();
  // turn_1 already completed, so the interrupt targets a turn that is no longer running.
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
  // The rejected interrupt shows up only as a trace line of the form "inbound
  // error#<id>:<message>".
  EXPECT_NE(std::find(traces.begin(), traces.end(), "inbound error#" + std::to_string(interruptID) + ":no active turn"),
            traces.end());
}

TEST_F(ExecutorTest, RejectedSteerIsReportedAndTheTurnGoesOn) {
  agent = [this](Memory& c, const json& m) {
    if (startsTurn(m)) {
      c.pushLine(turnStarted());
      // The coordinator steers once it has seen the turn start.
      const auto id = executor->reserveSteerRequestID();
      // Posted to the main loop so the steer is sent later, not from inside this send callback.
      postToMain([this, id] { executor->sendSteerRequest(id, "thr_1", "turn_1", "also this", readyTransport); });
    } else if (m.value("method", "") == "turn/steer") {
      c.pushLine(json{{"id", m["id"]}, {"error", {{"code", -32600}, {"message", "expected turn mismatch"}}}}.dump());
      c.pushLine(delta("ok"));
      c.pushLine(turnCompleted());
    }
  };
  EXPECT_EQ(run(turn("x")), (WorkspaceCommandResult{"ok", Status::succeeded}));
  // The steer took id 4, the next one after turn/start's 3 on this connection.
  EXPECT_NE(std::find(progress.begin(), progress.end(), Progress(Progress::SteerFailed{4, "expected turn mismatch"})),
            progress.end());
  const auto steers = sent(*connections[0], "turn/steer");
  ASSERT_EQ(steers.size(), 1u);
  EXPECT_EQ(steers[0]["params"]["expectedTurnId"], "turn_1");
  // Once the rejection arrives, nothing is left pending in the steer tracker.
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
  // An interrupted completion becomes "Stopped." with a failed status, yet it keeps the
  // connection.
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
  // Both decisions run on a fresh executor and connection, so the replies inspected come from one
  // turn only.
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
    // Exactly two replies, in the order the agent asked: the tool call (id 7) first, then the
    // approval (id 8).
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], 7);
    // The tool handler's result is sent back as success with a single text content item.
    EXPECT_EQ(answers[0]["result"]["success"], true);
    EXPECT_EQ(answers[0]["result"]["contentItems"][0]["text"], "tool says foreground_app");
    EXPECT_EQ(answers[1]["id"], 8);
    EXPECT_EQ(answers[1]["result"]["decision"],
              choice == CodexAppServerApprovalDecision::accept ? "accept" : "cancel");
  }
}

// The watchdog against the agent's behaviour after the time-out, on a manual clock.
TEST_F(ExecutorTest, WatchdogOrderings) {
  enum class Agent {
    hangsInHandshake,
    completesWithinGrace,
    neverAnswers,
    waitsOnApproval,
    completesAfterGrace,
    cannotBeWritten,
    asksForApproval,
    callsATool
  };
  struct Case {
    const char* name;
    Agent agent;
    QString text;
    bool interruptSent;
    bool dropped;
    // The approval and tool handlers answer this long after being asked: past the time-out and
    // its grace, so the attempt learns of the time-out only once they return.
    std::chrono::milliseconds handlerDelay{0};
  };
  const QString timedOut = "Codex App Server command timed out.";
  const QString waiting = "Codex App Server is waiting for approval, but no approval request was delivered.";
  // All cases use a 10s time-out. An answer 4s after the interrupt keeps the connection and one 6s
  // after drops it, so the grace ends between those two delays.
  const std::vector<Case> cases = {
      {"before the turn started", Agent::hangsInHandshake, timedOut, false, true},
      {"agent completes inside the grace", Agent::completesWithinGrace, timedOut, true, false},
      {"agent never answers", Agent::neverAnswers, timedOut, true, true},
      {"agent answers too late", Agent::completesAfterGrace, timedOut, true, true},
      {"thread waits on an approval", Agent::waitsOnApproval, waiting, true, true},
      // The interrupt cannot be written: the connection goes at once, without the grace.
      {"interrupt write fails", Agent::cannotBeWritten, timedOut, false, true},
      {"approval handler still pending", Agent::asksForApproval, timedOut, true, true, 20s},
      {"tool handler still pending", Agent::callsATool, timedOut, true, true, 20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connections.clear();
    traces.clear();
    approvals.clear();
    toolCalls.clear();
    handlerDelay = c.handlerDelay;
    build();
    // Set after build; the handshake reads it when thread/start is sent, so the order here does
    // not matter.
    answerThreadStart = c.agent != Agent::hangsInHandshake;
    agent = [&c](Memory& conn, const json& m) {
      if (startsTurn(m)) {
        conn.pushLine(turnStarted());
        if (c.agent == Agent::waitsOnApproval)
          conn.pushLine(notification("thread/status/changed",
                                     {{"threadId", "thr_1"}, {"status", {{"type", "active"}, {"activeFlags", {"waitingOnApproval"}}}}}));
        // Sends break only after turn/started is queued, so the first write that fails is the
        // watchdog's interrupt.
        if (c.agent == Agent::cannotBeWritten) conn.failSends("Broken pipe");
        if (c.agent == Agent::asksForApproval)
          conn.pushLine(R"({"id":8,"method":"item/commandExecution/requestApproval","params":{"command":"ls"}})");
        if (c.agent == Agent::callsATool)
          conn.pushLine(R"({"id":7,"method":"item/tool/call","params":{"callId":"c1","namespace":"kestrin","tool":"foreground_app","arguments":{}}})");
      } else if (m.value("method", "") == "turn/interrupt") {
        // Delayed on the manual clock, so the line arrives only when settle advances time past it.
        if (c.agent == Agent::completesWithinGrace) conn.pushLineAfter(4s, turnCompleted("interrupted"));
        if (c.agent == Agent::completesAfterGrace) conn.pushLineAfter(6s, turnCompleted("interrupted"));
      }
    };
    auto request = turn("x");
    // Overrides the 300s default for this request only.
    request.turnTimeoutOverride = 10s;
    const auto began = clock.now();
    const auto result = run(request);
    // Every time-out summary ends with a trace of the attempt, introduced by "\n\nTrace:\n".
    EXPECT_TRUE(result.summary.startsWith(c.text + "\n\nTrace:\n")) << result.summary.toStdString();
    if (c.agent == Agent::cannotBeWritten) {
      EXPECT_EQ(clock.now() - began, 10s) << "no grace for an unsent interrupt";
    }
    if (c.agent == Agent::asksForApproval) { EXPECT_EQ(approvals.size(), 1u); }
    if (c.agent == Agent::callsATool) { EXPECT_EQ(toolCalls.size(), 1u); }
    if (c.handlerDelay > 0ms) {
      // The time-out fires at 10s, but the result is produced only when the 20s handler returns.
      EXPECT_EQ(clock.now() - began, c.handlerDelay) << "the result waits for the handler";
    }
    EXPECT_EQ(result.status, Status::failed);
    ASSERT_EQ(connections.size(), 1u) << "a time-out is never retried";
    const auto interrupts = sent(*connections[0], "turn/interrupt");
    EXPECT_EQ(interrupts.size(), c.interruptSent ? 1u : 0u);
    if (c.interruptSent) {
      // initialize, thread/start and turn/start took ids 1 to 3.
      EXPECT_EQ(interrupts[0]["id"], 4) << "the connection's next id after turn/start";
      EXPECT_TRUE(result.summary.contains("outbound turn/interrupt#4"));
    }
    EXPECT_EQ(connections[0]->terminateCount(), c.dropped ? 1 : 0);

    // A kept thread serves the next turn; a dropped one is replaced.
    answerThreadStart = true;
    handlerDelay = 0ms;
    agent = [](Memory& conn, const json& m) {
      if (startsTurn(m)) conn.pushLine(turnCompleted());
    };
    // This run starts on the kept connection, or on a new child when the first one was dropped.
    EXPECT_EQ(run(turn("next")).status, Status::succeeded);
    EXPECT_EQ(connections.size(), c.dropped ? 2u : 1u);
    // The second run's leftover work settles before the pending-timer check below.
    test::drainEvents();
    connections.clear();  // with them go the agent's late answers
    EXPECT_EQ(clock.pending(), 0u) << "no watchdog outlives its attempt";
  }
}

// A child that takes longer to start than the whole time-out: the request ends with the time-out
// when it expires, the start is stopped, and the request queued behind it runs.
TEST_F(ExecutorTest, ATimeOutWhileTheChildIsStillStartingEndsTheRequestAndFreesTheNext) {
  agent = [](Memory& c, const json& m) {
    if (startsTurn(m)) c.pushLine(turnCompleted());
  };
  // Far longer than the 10s time-out, so the first launch is still sleeping when the time-out
  // fires.
  launchDelay = 1h;
  auto slow = turn("x");
  slow.turnTimeoutOverride = 10s;
  auto first = test::start(executor->runTurn(slow));
  // Queued behind the first request, so its own launch has not begun yet.
  auto next = test::start(executor->runTurn(turn("next")));
  test::drainEvents();
  // Read when the second request's launch begins, after the first request has let go, so it
  // applies only to the next request.
  launchDelay = 0ms;  // the next request's child starts at once
  // Exactly the time-out: this fires the watchdog and cancels the first launch's one-hour sleep.
  clock.advance(10s);
  test::drainEvents();
  ASSERT_TRUE(first->done) << "the request waits for its child to start";
  EXPECT_EQ(*first->value, (WorkspaceCommandResult{"Codex App Server command timed out.", Status::failed}));
  // The cancelled sleep made the first launch return no transport, so it opened no connection.
  EXPECT_EQ(stoppedLaunches, 1);
  ASSERT_TRUE(next->done) << "the request behind it is held";
  EXPECT_EQ(next->value->status, Status::succeeded) << next->value->summary.toStdString();
  // The one connection belongs to the second request; the stopped launch made none.
  EXPECT_EQ(connections.size(), 1u);
  // One TurnEnded per request, including the one that never reached a child.
  EXPECT_EQ(turnEndedCount(), 2);
  EXPECT_EQ(clock.pending(), 0u) << "no watchdog outlives its attempt";
}

TEST_F(ExecutorTest, DeadReusedSessionIsRetriedOnceOnANewChild) {
  enum class Death { writeFails, closesBeforeAnyLine, closesAfterTurnStarted, readFails, approvalReplyFails, toolReplyFails };
  struct Case {
    const char* name;
    Death death;
    bool retried;
    QString summary = "Codex App Server closed before completing the turn.";  // when not retried
  };
  // A reply that cannot be written comes after the user's request reached the agent, maybe with
  // its desktop actions done: another attempt would repeat them on a new thread.
  for (const Case& c : {Case{"turn/start write fails", Death::writeFails, true},
                       Case{"output ends before any line", Death::closesBeforeAnyLine, true},
                       Case{"read error before any line", Death::readFails, true},
                       Case{"output ends after turn/started", Death::closesAfterTurnStarted, false},
                       Case{"approval reply cannot be written", Death::approvalReplyFails, false,
                            "Codex App Server failed: Broken pipe"},
                       Case{"tool-call reply cannot be written", Death::toolReplyFails, false,
                            "Codex App Server failed: Broken pipe"}}) {
    SCOPED_TRACE(c.name);
    connections.clear();
    progress.clear();
    approvals.clear();
    toolCalls.clear();
    build();
    agent = [](Memory& conn, const json& m) {
      if (startsTurn(m)) conn.pushLine(turnCompleted());
    };
    // A successful first turn leaves a session that the next turn reuses.
    ASSERT_EQ(run(turn("first")).status, Status::succeeded);
    // The child has gone by the time the next turn comes.
    auto& old = *connections[0];
    // Set before the next turn, so the reused connection's turn/start write fails at once.
    if (c.death == Death::writeFails) old.failSends("Broken pipe");
    agent = [&c](Memory& conn, const json& m) {
      if (!startsTurn(m)) return;
      if (c.death == Death::closesBeforeAnyLine) conn.pushEndOfStream();
      if (c.death == Death::readFails) conn.pushReadError("pipe failed");
      if (c.death == Death::closesAfterTurnStarted) {
        conn.pushLine(turnStarted());
        conn.pushEndOfStream();
      }
      if (c.death == Death::approvalReplyFails || c.death == Death::toolReplyFails) {
        // The agent asks first thing, and is gone by the time the answer is written.
        conn.failSends("Broken pipe");
        conn.pushLine(c.death == Death::approvalReplyFails
                          ? R"({"id":8,"method":"item/commandExecution/requestApproval","params":{"command":"ls"}})"
                          : R"({"id":7,"method":"item/tool/call","params":{"callId":"c1","tool":"desktop_action","arguments":{}}})");
      }
    };
    progress.clear();
    // The second attempt's child behaves.
    auto dying = agent;
    agent = [this, dying](Memory& conn, const json& m) {
      if (&conn == connections[0].get()) return dying(conn, m);
      if (startsTurn(m)) {
        conn.pushLine(turnStarted("turn_b"));
        conn.pushLine(delta("second"));
        conn.pushLine(turnCompleted());
      }
    };
    const auto result = run(turn("second"));
    if (c.retried) {
      EXPECT_EQ(result, (WorkspaceCommandResult{"second", Status::succeeded}));
      ASSERT_EQ(connections.size(), 2u);
      // A new child's ids restart at 1.
      EXPECT_EQ(sent(*connections[1], "initialize")[0]["id"], 1);
    } else {
      EXPECT_EQ(result, (WorkspaceCommandResult{c.summary, Status::failed}));
      EXPECT_EQ(connections.size(), 1u);
      EXPECT_EQ(connections[0]->terminateCount(), 1);
    }
    // A handler ran only when the agent's request arrived before the write failed, and no retry
    // asked for it again.
    EXPECT_EQ(approvals.size(), c.death == Death::approvalReplyFails ? 1u : 0u);
    EXPECT_EQ(toolCalls.size(), c.death == Death::toolReplyFails ? 1u : 0u);
    // progress was cleared before this run, so a retried request still reports a single TurnEnded.
    EXPECT_EQ(turnEndedCount(), 1);
  }
}

TEST_F(ExecutorTest, BothAttemptsMeetADeadConnection) {
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) conn.pushEndOfStream();
  };
  // The retry met the same dead end, so the request fails with the closed-connection summary after
  // two children.
  EXPECT_EQ(run(turn("x")), (WorkspaceCommandResult{"Codex App Server closed before completing the turn.", Status::failed}));
  EXPECT_EQ(connections.size(), 2u);
  EXPECT_EQ(turnEndedCount(), 1);
}

TEST_F(ExecutorTest, ChildThatCannotStartIsNotRetriedAndShowsNoTrace) {
  launchFailure = "Codex executable was not found.";
  EXPECT_EQ(run(turn("x")),
            (WorkspaceCommandResult{"Codex App Server failed to start: Codex executable was not found.", Status::failed}));
  EXPECT_EQ(turnEndedCount(), 1);
}

TEST_F(ExecutorTest, CancellationStopsReadingAtOnceAndIsNeverRetried) {
  agent = [](Memory& conn, const json& m) {
    if (startsTurn(m)) conn.pushLine(turnStarted());
  };
  std::stop_source stop;
  // This request holds the connection: its turn started and nothing ever completes it.
  auto out = test::start(executor->runTurn(turn("x"), stop.get_token()));
  test::drainEvents();
  ASSERT_FALSE(out->done);
  // A second request waits for the first one's connection to be free.
  std::stop_source secondStop;
  auto waiting = test::start(executor->runTurn(turn("y"), secondStop.get_token()));
  test::drainEvents();
  secondStop.request_stop();
  settle(waiting);
  // The waiting request ends as cancelled while the first one keeps running.
  EXPECT_EQ(waiting->value, (WorkspaceCommandResult{"Codex App Server command cancelled.", Status::cancelled}));
  EXPECT_FALSE(out->done);

  stop.request_stop();
  settle(out);
  EXPECT_EQ(out->value, (WorkspaceCommandResult{"Codex App Server command cancelled.", Status::cancelled}));
  // A cancelled request is not retried, and the connection it was using is terminated.
  ASSERT_EQ(connections.size(), 1u) << "no second child";
  EXPECT_EQ(sent(*connections[0], "turn/start").size(), 1u);
  EXPECT_EQ(connections[0]->terminateCount(), 1);
  // One TurnEnded for each of the two requests.
  EXPECT_EQ(turnEndedCount(), 2);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(ExecutorTest, LocalImagesAreDeletedOnEveryWayOutAndSkillsAreKept) {
  QTemporaryDir dir;
  // Writes a one-byte file into the temporary directory and returns its path; each case recreates
  // the same two files.
  const auto file = [&](const char* name) {
    const std::string path = dir.filePath(name).toStdString();
    std::ofstream(path) << "x";
    return path;
  };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> timeout;
    bool agentFails;
    bool remove;
  };
  // Zero time-out ends the turn as timed out at once; a failed turn ends through the agent's error
  // notification; the last case turns deletion off.
  for (const Case c : {Case{"zero time-out", 0ms, false, true}, Case{"failed turn", std::nullopt, true, true},
                       Case{"completed turn", std::nullopt, false, true},
                       Case{"images kept when not asked", std::nullopt, false, false}}) {
    SCOPED_TRACE(c.name);
    agent = [&c](Memory& conn, const json& m) {
      if (!startsTurn(m)) return;
      conn.pushLine(c.agentFails ? notification("error", {{"error", {{"message", "x"}}}}) : turnCompleted());
    };
    auto request = turn("look");
    request.turnTimeoutOverride = c.timeout;
    request.removeLocalImageInputsAfterRun = c.remove;
    request.extraInput = {CodexAppServerTurnInputItem::localImage(file("screen.jpg")),
                          CodexAppServerTurnInputItem::skill("computer-use", file("SKILL.md"))};
    const auto result = run(request);
    if (c.timeout) {
      EXPECT_EQ(result, (WorkspaceCommandResult{"Codex App Server command timed out.", Status::failed}));
    }
    // Only the local image is deleted, and only when the request asks for it, whatever way the
    // turn ended.
    EXPECT_EQ(std::filesystem::exists(request.extraInput[0].path), !c.remove);
    // The skill file is never deleted.
    EXPECT_TRUE(std::filesystem::exists(request.extraInput[1].path));
  }
}

// Set-up failures as the request sees them: a handshake that breaks (write, read, parse) may be
// a dead child and gets one more attempt; an answer the agent gave on purpose does not.
TEST_F(ExecutorTest, SetUpFailuresRetryOnlyWhenTheHandshakeBroke) {
  enum class Fault { initializeWriteFails, readError, garbage, serverError, closedBeforeThread, unsupportedRequest, cannotStart };
  struct Case {
    const char* name;
    Fault fault;
    QString summary;  // empty: retried, and the second child serves the turn
    std::size_t children;
  };
  const std::vector<Case> cases = {
      {"initialize cannot be written", Fault::initializeWriteFails, "", 2},
      {"read error in the handshake", Fault::readError, "", 2},
      {"garbage line in the handshake", Fault::garbage, "", 2},
      {"agent answers initialize with an error", Fault::serverError, "Codex App Server error: bad init", 1},
      {"output ends before the thread", Fault::closedBeforeThread, "Codex App Server did not start a thread.", 1},
      {"unsupported request in the handshake", Fault::unsupportedRequest,
       "Codex App Server requested unsupported client method: account/login", 1},
      {"child cannot start", Fault::cannotStart, "Codex App Server failed to start: no codex", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connections.clear();
    progress.clear();
    build();
    // The fixture outlives each case, so hooks and launchFailure from an earlier case must be
    // reset.
    launchFailure.reset();
    if (c.fault == Fault::cannotStart) launchFailure = "no codex";
    onNewConnection = [this, &c](Memory& conn) {
      // size() is 1 only for the first child, since the hook runs after the connection is
      // recorded.
      if (connections.size() == 1 && c.fault == Fault::initializeWriteFails) conn.failSends("Broken pipe");
    };
    handshake = [this, &c](Memory& conn, const json& m) {
      // Only the first child misbehaves; false hands every later handshake to the default answers.
      if (&conn != connections[0].get()) return false;
      const bool initialize = m["method"] == "initialize";
      switch (c.fault) {
        case Fault::readError:
          if (initialize) conn.pushReadError("pipe failed");
          return initialize;
        case Fault::garbage:
          if (initialize) conn.pushLine("{not json");
          return initialize;
        case Fault::serverError:
          if (initialize) conn.pushLine(json{{"id", m["id"]}, {"error", {{"code", -32600}, {"message", "bad init"}}}}.dump());
          return initialize;
        case Fault::unsupportedRequest:
          if (initialize) conn.pushLine(R"({"id":0,"method":"account/login","params":{}})");
          return initialize;
        case Fault::closedBeforeThread:
          // initialize gets the default answer (false), then the output ends instead of answering
          // thread/start.
          if (!initialize) conn.pushEndOfStream();
          return !initialize;
        default:
          return false;
      }
    };
    agent = [](Memory& conn, const json& m) {
      if (startsTurn(m)) conn.pushLine(turnCompleted());
    };
    const auto result = run(turn("x"));
    if (c.summary.isEmpty()) {
      // A turn that completes without streamed text gets "Codex completed." as its summary.
      EXPECT_EQ(result, (WorkspaceCommandResult{"Codex completed.", Status::succeeded}));
    } else {
      EXPECT_EQ(result, (WorkspaceCommandResult{c.summary, Status::failed}));
    }
    // cannotStart makes no child, retried faults make two, and the rest make one.
    EXPECT_EQ(connections.size(), c.children);
    if (!connections.empty()) {
      // Whenever a connection was opened, the first one is terminated.
      EXPECT_EQ(connections[0]->terminateCount(), 1) << "the broken connection is dropped";
    }
    EXPECT_EQ(turnEndedCount(), 1);
  }
  // Hooks reset so that later traffic on this fixture gets the default handshake.
  handshake = nullptr;
  onNewConnection = nullptr;
  launchFailure.reset();
}

// A handler or resolver of the owner that throws ends the request as a failure. The agent is not
// left waiting for an answer it was promised, and since its turn is in an unknown state the
// connection goes: the next turn starts a new child and a new thread. Trying again on a new child
// would only fail the same way, so there is no second attempt.
TEST_F(ExecutorTest, ACollaboratorThatThrowsDropsTheConnectionAndAnswersTheAgent) {
  struct Case {
    const char* name;
    std::string failing;
    std::string cwd;  // of the failing turn
    // The agent's request that is answered on the collaborator's behalf: its id and the reply.
    std::optional<std::pair<int, json>> answered;
  };
  const std::vector<Case> cases = {
      {"approval handler", "approval", "/work", std::pair{8, json{{"decision", "cancel"}}}},
      {"trace handler while a tool call waits", "trace dynamicToolStarted", "/work",
       std::pair{7, json{{"success", false}, {"contentItems", {{{"type", "inputText"}, {"text", "boom"}}}}}}},
      {"progress handler", "progress turnStarted", "/work", std::nullopt},
      {"tool list resolver", "toolSpecs", "/work", std::nullopt},
      {"config overrides resolver", "configOverrides", "/work", std::nullopt},
      {"developer instructions resolver", "instructions", "/elsewhere", std::nullopt},
      {"transport-ready handler", "transportReady", "/work", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connections.clear();
    approvals.clear();
    toolCalls.clear();
    failing.clear();
    build();
    agent = [](Memory& conn, const json& m) {
      if (startsTurn(m)) conn.pushLine(turnCompleted());
    };
    // failing is still empty, so this turn succeeds and leaves a session for the failing turn to
    // reuse.
    ASSERT_EQ(run(turn("first")).status, Status::succeeded);
    agent = [](Memory& conn, const json& m) {
      if (!startsTurn(m)) return;
      conn.pushLine(turnStarted());
      conn.pushLine(R"({"id":7,"method":"item/tool/call","params":{"callId":"c1","namespace":"kestrin","tool":"foreground_app","arguments":{}}})");
      conn.pushLine(R"({"id":8,"method":"item/commandExecution/requestApproval","params":{"command":"ls"}})");
      conn.pushLine(turnCompleted());
    };
    // Armed only now, so only the second turn's collaborators throw.
    failing = c.failing;
    instructionReads = 0;
    // The second turn uses c.cwd, "/elsewhere" for the instructions case, which then expects
    // exactly one call to its resolver.
    EXPECT_EQ(run(turn("x", c.cwd)), (WorkspaceCommandResult{"Codex App Server failed: boom", Status::failed}));
    EXPECT_EQ(connections.size(), 1u) << "no second attempt";
    EXPECT_EQ(connections[0]->terminateCount(), 1) << "the connection stays live";
    if (c.failing == "instructions") { EXPECT_EQ(instructionReads, 1); }
    std::vector<json> answers;
    for (const auto& reply : replies(*connections[0]))
      if (reply["id"] != 1 && reply["id"] != 2) answers.push_back(reply);
    if (c.answered) {
      EXPECT_FALSE(answers.empty()) << "the agent's request is left unanswered";
      if (!answers.empty()) {
        EXPECT_EQ(answers.back()["id"], c.answered->first);
        EXPECT_EQ(answers.back()["result"], c.answered->second);
      }
    }
    if (c.failing == "approval") {
      // The tool call (7) gets its normal answer, then the approval (8) is answered with cancel on
      // the handler's behalf.
      EXPECT_EQ(answers.size(), 2u) << "the tool call before it was answered normally";
    }
    // Cases that fail before any request of the agent leave nothing to answer.
    if (!c.answered) { EXPECT_TRUE(answers.empty()); }

    failing.clear();
    agent = [](Memory& conn, const json& m) {
      if (startsTurn(m)) conn.pushLine(turnCompleted());
    };
    EXPECT_EQ(run(turn("next")).status, Status::succeeded);
    // The failing turn's connection was terminated, so this turn opens a second child.
    EXPECT_EQ(connections.size(), 2u) << "the next turn starts on a new connection";
  }
}

TEST_F(ExecutorTest, WithoutAToolHandlerEveryCallIsUnsupported) {
  build(false);
  agent = [](Memory& c, const json& m) {
    if (!startsTurn(m)) return;
    c.pushLine(R"({"id":7,"method":"item/tool/call","params":{"callId":"c1","namespace":"kestrin","tool":"screenshot","arguments":{}}})");
    c.pushLine(turnCompleted());
  };
  // With no tool handler the call is still answered, and the turn completes normally.
  EXPECT_EQ(run(turn("x")).status, Status::succeeded);
  const auto answers = replies(*connections[0]);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["result"]["success"], false);
  // The reply names the call as namespace.tool.
  EXPECT_EQ(answers[0]["result"]["contentItems"][0]["text"], "Unsupported dynamic tool: kestrin.screenshot");
  // This agent sends no turn/started, so the tool call's progress comes first.
  EXPECT_EQ(progress[0], Progress(Progress::ToolCallStarted{"kestrin.screenshot"}));
  EXPECT_EQ(progress[1], Progress(Progress::ToolCallCompleted{"kestrin.screenshot", false}));
}

}  // namespace
}  // namespace kestrin
