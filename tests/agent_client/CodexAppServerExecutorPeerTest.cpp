// The turn runner against the scripted fake peer as a real child process: each way a turn can
// end, with real pipes, real exits and real signals. No child outlives a test.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TaskOutcome.h"
#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "platform/process/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Status = WorkspaceCommandResultStatus;
using Progress = CodexAppServerTurnProgress;

class ExecutorPeerTest;
Task<CodexAppServerSessionStore::Transport> startPeer(ExecutorPeerTest* test, std::stop_token token);

// Builds one script step: the given fields plus an "op" key naming what the peer does, so
// step("exit", {{"code", 0}}) yields an object holding code 0 and op "exit".
json step(const char* op, json fields = json::object()) {
  fields["op"] = op;
  return fields;
}
// The bind name is how later steps refer to the expected message, as the reply steps in launch do
// with "to" and the error replies in the steer test do with "${bind}" ids.
json expect(const char* method, const char* bind) { return step("expect", {{"method", method}, {"bind", bind}}); }
json sendMessage(const json& message) { return step("send", {{"message", message}}); }
json notify(const char* method, const json& params) { return sendMessage({{"method", method}, {"params", params}}); }
// Every scripted turn reports thread thr_fake and turn turn_1, matching the thread id that
// launch's thread/start reply hands out.
json turnStarted() { return notify("turn/started", {{"threadId", "thr_fake"}, {"turn", {{"id", "turn_1"}}}}); }
json delta(const std::string& text) { return notify("item/agentMessage/delta", {{"delta", text}}); }
json turnCompleted(const char* status = "completed") {
  return notify("turn/completed", {{"threadId", "thr_fake"}, {"turn", {{"id", "turn_1"}, {"status", status}}}});
}
// Writes text as it stands, repeat times, for lines the JSON helpers cannot produce, such as a
// CRLF ending or a line that is not JSON at all.
json raw(const std::string& text, long repeat = 1) { return step("raw", {{"text", text}, {"repeat", repeat}}); }

// initialize and thread/start answered, then the given steps.
json launch(std::vector<json> steps) {
  // The handshake each child must get through before any turn: initialize and thread/start are
  // each expected, then answered, the thread answer naming thr_fake.
  json all = json::array({expect("initialize", "init"), step("reply", {{"to", "init"}, {"result", json::object()}}),
                          expect("thread/start", "thread"),
                          step("reply", {{"to", "thread"}, {"result", {{"thread", {{"id", "thr_fake"}}}}}})});
  for (auto& s : steps) all.push_back(std::move(s));
  return all;
}
// A turn: turn/start, then the given steps.
std::vector<json> turnOf(std::vector<json> steps) {
  // turn/start is expected first, so a turn's scripted notifications only flow once the executor
  // has asked for that turn.
  steps.insert(steps.begin(), expect("turn/start", "turn"));
  return steps;
}
// Joins turn scripts so several turns play back in order on one launch; a is taken by value,
// extended and returned.
std::vector<json> operator+(std::vector<json> a, const std::vector<json>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ExecutorPeerTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  std::vector<Progress> progress;
  std::function<void(const Progress&)> onProgress;
  CodexAppServerSessionStore::Transport readyTransport;
  // Set before build(), which copies it into the options; a change after build() only takes effect
  // at the next build().
  CodexAppServerExecutor::ApprovalHandler approvalHandler;
  std::unique_ptr<CodexAppServerExecutor> executor;

  void TearDown() override {
    // Guarded because a test may end before build() ran. The session is dropped and the executor
    // destroyed before spawned children are destroyed, then the event loop runs until none is
    // still being reaped.
    if (executor) executor->invalidateSession();
    executor.reset();
    destroyAllSpawned();
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 15s))
        << "a child outlived the test";
  }

  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

  // Every launch of the peer plays the next script of `launches` (the last one repeats).
  void build(const std::vector<json>& launches, std::chrono::milliseconds timeout = 30s,
             std::chrono::milliseconds grace = 5s) {
    // The peer reads this script through KESTRIN_FAKE_PEER_SCRIPT, which startPeer sets, and the
    // tests read its log from script.json.log beside it.
    json script = {{"launches", launches}};
    std::ofstream(path("script.json")) << script.dump();
    CodexAppServerExecutor::Options o;
    o.turnTimeout = timeout;
    o.timeoutInterruptGrace = grace;
    o.makeTransport = [this](std::stop_token token) { return startPeer(this, token); };
    o.progressHandler = [this](const Progress& p) {
      progress.push_back(p);
      if (onProgress) onProgress(p);
    };
    o.onTransportReady = [this](const CodexAppServerSessionStore::Transport& t) { readyTransport = t; };
    o.approvalHandler = approvalHandler;
    executor = std::make_unique<CodexAppServerExecutor>(std::move(o));
  }

  // test::finish drives the turn for at most limit; if it never ends, a failed "(not finished)"
  // result is returned so the caller's comparison fails readably.
  WorkspaceCommandResult run(const std::string& prompt, std::chrono::milliseconds limit = 30s) {
    CodexAppServerTurnRequest request;
    request.prompt = prompt;
    request.cwd = dir.path().toStdString();
    auto out = test::finish(executor->runTurn(std::move(request)), limit);
    EXPECT_TRUE(out->done) << "the turn never ended";
    return out->value.value_or(WorkspaceCommandResult{"(not finished)", Status::failed});
  }

  std::vector<std::string> log() const {
    // A missing log file yields no lines, so launches() and received() then report 0.
    std::ifstream in(path("script.json.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int launches() const {
    int n = 0;
    // rfind at position 0 is a prefix test: only lines starting with "launch " count, one per
    // child started.
    for (const auto& l : log()) n += l.rfind("launch ", 0) == 0;
    return n;
  }
  int received(const std::string& method) const {
    int n = 0;
    // Matches the method as "method":"name" with no space after the colon, so it counts only
    // received lines in that compact form.
    for (const auto& l : log()) n += l.rfind("recv ", 0) == 0 && l.find("\"method\":\"" + method + "\"") != std::string::npos;
    return n;
  }
};

Task<CodexAppServerSessionStore::Transport> startPeer(ExecutorPeerTest* test, std::stop_token token) {
  CodexAppServerStdioTransport::Launch launch;
  const char* fake = std::getenv("KESTRIN_FAKE_PEER");
  launch.program = fake ? fake : "fake-codex-app-server-missing";
  launch.arguments = {"app-server"};
  launch.workingDirectory = test->dir.path().toStdString();
  // The child gets only this environment: a minimal PATH and the script path, plus the fixtures
  // directory when the test run provides one.
  launch.environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                          {"KESTRIN_FAKE_PEER_SCRIPT", test->path("script.json")}};
  if (const char* fixtures = std::getenv("KESTRIN_FAKE_PEER_FIXTURES"))
    (*launch.environment)["KESTRIN_FAKE_PEER_FIXTURES"] = fixtures;
  launch.killGrace = 500ms;
  // The transport is returned to the executor wrapped in the session store's Transport type, and
  // the fixture keeps a copy via onTransportReady.
  auto started = co_await CodexAppServerStdioTransport::start(std::move(launch), token);
  co_return CodexAppServerSessionStore::Transport(std::move(started));
}

TEST_F(ExecutorPeerTest, CapturedTextTurnAndTheReusedThread) {
  // Turn one replays a captured transcript; turn two sends a CRLF-terminated delta, a
  // 2,000,000-character delta and a whitespace delta on the same child.
  build({launch(turnOf({step("replay", {{"file", "text-turn.jsonl"}})}) +
                turnOf({turnStarted(), raw("{\"method\":\"item/agentMessage/delta\",\"params\":{\"delta\":\"crlf\"}}\r\n"),
                        delta(std::string(2'000'000, 'x')), delta(" \n"), turnCompleted()}))});
  const auto first = run("Say hello");
  EXPECT_EQ(first.status, Status::succeeded) << first.summary.toStdString();
  // The log is echoed only on failure, each line cut to 300 characters because the huge delta may
  // be logged too.
  if (first.status != Status::succeeded)
    for (const auto& l : log()) std::cerr << l.substr(0, 300) << "\n";
  EXPECT_FALSE(first.summary.isEmpty()) << first.summary.toStdString();
  const auto second = run("again");
  // The expected summary is "crlf" followed by the 2,000,000 x's: the CRLF line is read as one
  // delta and the final " \n" delta does not appear.
  EXPECT_TRUE(second.summary == QString("crlf") + QString(2'000'000, 'x')) << second.summary.left(300).toStdString();
  EXPECT_EQ(second.status, Status::succeeded);
  // One launch shows the second turn reused the first turn's child and thread.
  EXPECT_EQ(launches(), 1);
}

// The co_return makes this a coroutine, so the exception surfaces through the awaited task instead
// of when the handler is called.
Task<CodexAppServerApprovalDecision> approvalThatFails(CodexAppServerApprovalRequest, std::stop_token) {
  throw std::runtime_error("the island is gone");
  co_return CodexAppServerApprovalDecision::accept;
}

TEST_F(ExecutorPeerTest, TurnEndings) {
  struct Case {
    const char* name;
    std::vector<json> launches;
    // Compared whole unless it ends in "…"; then the text before it, taken with chopped(1), must
    // be the result's prefix.
    QString summary;  // a prefix when it ends with "…"
    int launches_;
    bool approvalHandlerFails = false;
  };
  // The agent waits for the answer to its approval request.
  const json askApproval = step("request", {{"message", {{"method", "item/commandExecution/requestApproval"},
                                                          {"params", {{"command", "rm -rf build"}}}}},
                                            {"id", 41}});
  const json unsupported = step("request", {{"message", {{"method", "account/login"}, {"params", json::object()}}}, {"wait", false}});
  // launches_ counts the children started for the turn; in "both attempts meet a dead child" it is
  // 2 because the turn is tried again on a new child, which plays the same repeating script and
  // dies too.
  const std::vector<Case> cases = {
      {"output ends after turn/started", {launch(turnOf({turnStarted(), step("exit", {{"code", 0}})}))},
       "Codex App Server closed before completing the turn.", 1},
      {"both attempts meet a dead child", {launch(turnOf({step("exit", {{"code", 1}})}))},
       "Codex App Server closed before completing the turn.", 2},
      {"unsupported request mid-turn", {launch(turnOf({turnStarted(), unsupported}))},
       "Codex App Server requested unsupported client method: account/login", 1},
      {"garbage line mid-turn", {launch(turnOf({turnStarted(), raw("<html>oops</html>\n")}))}, "Codex App Server failed: …", 1},
      {"agent error", {launch(turnOf({turnStarted(), notify("error", {{"error", {{"message", "usage limit"}}}, {"willRetry", false}})}))},
       "Codex App Server error: usage limit", 1},
      {"agent retries a broken stream itself",
       {launch(turnOf({turnStarted(), notify("error", {{"error", {{"message", "Reconnecting... 1/1"}}}, {"willRetry", true}}),
                       delta("recovered"), turnCompleted()}))},
       "recovered", 1},
      // The connection goes with the failed request, so the next turn needs a new child.
      {"approval handler fails",
       {launch(turnOf({turnStarted(), askApproval, delta("not reached"), turnCompleted()})), launch(turnOf({turnCompleted()}))},
       "Codex App Server failed: the island is gone", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the peer's files makes launches() count only this case's children and makes the
    // first child play the first script again.
    std::filesystem::remove(path("script.json.log"));
    std::filesystem::remove(path("script.json.count"));
    // A null handler is passed for every case but the failing one.
    approvalHandler = c.approvalHandlerFails ? CodexAppServerExecutor::ApprovalHandler(approvalThatFails) : nullptr;
    build(c.launches);
    const auto result = run("x");
    if (c.summary.endsWith("…"))
      EXPECT_TRUE(result.summary.startsWith(c.summary.chopped(1))) << result.summary.toStdString();
    else
      EXPECT_EQ(result.summary, c.summary);
    EXPECT_EQ(launches(), c.launches_);
    if (c.approvalHandlerFails) {
      // The refusal is written before the drop (the in-memory tests check it); whether it is
      // read before the termination request ends the child is up to the child.
      // The drop closes the child's input and signals it; a quick child may see the end of its
      // input and finish before the signal arrives, which ends the connection just the same.
      const bool dropped = test::runUntil([&] {
        // Either line in the log shows the connection ended, by signal or by end of input.
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), "signal SIGTERM") != lines.end() ||
               std::find(lines.begin(), lines.end(), "eof") != lines.end();
      }, 10s);
      EXPECT_TRUE(dropped) << "the child's connection was not ended";
      if (!dropped)
        for (const auto& l : log()) std::cerr << l.substr(0, 300) << "\n";
      // The next turn needs a new child, which plays the second script and just completes the
      // turn, so two launches are counted.
      EXPECT_EQ(run("next").status, Status::succeeded);
      EXPECT_EQ(launches(), 2);
    }
    // Ends this case's child before build() replaces the executor for the next case.
    executor->invalidateSession();
  }
}

TEST_F(ExecutorPeerTest, DeadReusedThreadIsRetriedOnANewChild) {
  // The first child answers one turn and then exits; the second serves the retry.
  build({launch(turnOf({turnStarted(), delta("one"), turnCompleted(), step("exit", {{"code", 0}})})),
         launch(turnOf({turnStarted(), delta("two"), turnCompleted()}))});
  EXPECT_EQ(run("first"), (WorkspaceCommandResult{"one", Status::succeeded}));
  // The predicate never holds, so this only runs the event loop for 200 ms while the first child's
  // exit is noticed.
  test::runUntil([] { return false; }, 200ms);  // the child is gone before the next turn
  progress.clear();
  EXPECT_EQ(run("second"), (WorkspaceCommandResult{"two", Status::succeeded}));
  EXPECT_EQ(launches(), 2);
  // The turn run on the replacement child still reports TurnEnded only once.
  EXPECT_EQ(std::count(progress.begin(), progress.end(), Progress(Progress::TurnEnded{})), 1);
}

TEST_F(ExecutorPeerTest, WatchdogAgainstARealChild) {
  // The peer waits for the executor's turn/interrupt; the step after it sends the interrupted
  // completion.
  const json completeOnInterrupt = expect("turn/interrupt", "stop");
  struct Case {
    const char* name;
    std::vector<json> launches;
    QString text;
    int launchesAfterNextTurn;
  };
  const QString timedOut = "Codex App Server command timed out.";
  // launchesAfterNextTurn is 1 only where the agent completes the interrupted turn within the
  // grace and the child is kept; in every other case the next turn runs on a second child.
  const std::vector<Case> cases = {
      {"child hangs before the thread starts",
       {json::array({expect("initialize", "init"), step("hang")}), launch(turnOf({turnCompleted()}))}, timedOut, 2},
      {"agent completes the interrupted turn inside the grace",
       {launch(turnOf({turnStarted(), completeOnInterrupt, turnCompleted("interrupted")}) + turnOf({turnCompleted()}))},
       timedOut, 1},
      {"agent ignores the interrupt", {launch(turnOf({turnStarted(), step("ignoreSigterm"), step("hang")})), launch(turnOf({turnCompleted()}))},
       timedOut, 2},
      {"thread waits on an approval",
       {launch(turnOf({turnStarted(),
                       notify("thread/status/changed", {{"threadId", "thr_fake"},
                                                        {"status", {{"type", "active"}, {"activeFlags", {"waitingOnApproval"}}}}}),
                       step("hang")})),
        launch(turnOf({turnCompleted()}))},
       "Codex App Server is waiting for approval, but no approval request was delivered.", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("script.json.log"));
    std::filesystem::remove(path("script.json.count"));
    // A 1.5 s turn timeout with a 400 ms interrupt grace keeps each watchdog case quick.
    build(c.launches, 1500ms, 400ms);
    const auto result = run("x");
    // Every timeout summary is the reason followed by a blank line and a trace.
    EXPECT_TRUE(result.summary.startsWith(c.text + "\n\nTrace:\n")) << result.summary.toStdString();
    EXPECT_EQ(run("next").status, Status::succeeded);
    EXPECT_EQ(launches(), c.launchesAfterNextTurn);
    executor->invalidateSession();
  }
}

TEST_F(ExecutorPeerTest, RejectedSteerAndStopBeforeAndAfterCompletion) {
  // Turn 1: a steer is rejected and the turn goes on. Turn 2: Stop interrupts it. After it
  // completed, a late Stop is rejected by the agent, and turn 3 still succeeds on the same child.
  const json steerRejected = step("send", {{"message", {{"id", "${steer}"}, {"error", {{"code", -32600}, {"message", "no active turn to steer"}}}}}});
  const json interruptRejected = step("send", {{"message", {{"id", "${late}"}, {"error", {{"code", -32600}, {"message", "no active turn"}}}}}});
  build({launch(turnOf({turnStarted(), expect("turn/steer", "steer"), steerRejected, delta("steered"), turnCompleted()}) +
                turnOf({turnStarted(), expect("turn/interrupt", "stop"), turnCompleted("interrupted")}) +
                std::vector<json>{expect("turn/interrupt", "late")} +
                turnOf({turnStarted(), interruptRejected, delta("three"), turnCompleted()}))});
  // turn is copied into the posted closure, so each closure acts on the turn number current when
  // it was posted.
  int turn = 0;
  onProgress = [&](const Progress& p) {
    if (!std::holds_alternative<Progress::TurnStarted>(p.value)) return;
    ++turn;
    // Sending is deferred with postToMain, so it happens after the current progress callback has
    // returned.
    postToMain([this, turn] {
      if (turn == 1) {
        // The ids are hard-coded because every scripted turn reports thr_fake and turn_1.
        executor->sendSteerRequest(executor->reserveSteerRequestID(), "thr_fake", "turn_1", "and more", readyTransport);
      } else if (turn == 2) {
        executor->sendInterruptRequest(executor->reserveRequestID(), "thr_fake", "turn_1", readyTransport);
      }
    });
  };
  EXPECT_EQ(run("first"), (WorkspaceCommandResult{"steered", Status::succeeded}));
  EXPECT_NE(std::find_if(progress.begin(), progress.end(),
                         [](const Progress& p) { return std::holds_alternative<Progress::SteerFailed>(p.value); }),
            progress.end());
  EXPECT_EQ(run("second"), (WorkspaceCommandResult{"Stopped.", Status::failed}));
  // This Stop comes after turn two completed; the script's "late" step takes it, and turn three's
  // first scripted reply rejects it.
  executor->sendInterruptRequest(executor->reserveRequestID(), "thr_fake", "turn_1", readyTransport);
  EXPECT_EQ(run("third"), (WorkspaceCommandResult{"three", Status::succeeded}));
  // All three turns, the rejected steer and both Stops stayed on the one child.
  EXPECT_EQ(launches(), 1);
}

}  // namespace
}  // namespace kestrin
