// The turn runner driving the pinned Codex CLI, offline against the loopback mock model: a
// streamed answer, a kestrin tool call, command approvals accepted and declined, a steer that
// lands in the running turn, Stop and the next turn on the same thread, and a model stream that
// breaks off and is retried by the agent.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/agent_client/RecordingTransport.h"
#include "support/TaskOutcome.h"
#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "platform/process/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"

namespace kestrin {
namespace {

using test::RecordingTransport;

using json = nlohmann::json;
using namespace std::chrono_literals;
using Status = WorkspaceCommandResultStatus;
using Progress = CodexAppServerTurnProgress;

class ExecutorCodexTest;
Task<CodexAppServerSessionStore::Transport> startCodex(ExecutorCodexTest* test, std::stop_token token);

class ExecutorCodexTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  std::vector<std::string> sent;
  std::vector<Progress> progress;
  std::function<void(const Progress&)> onProgress;
  std::vector<CodexAppServerDynamicToolCallRequest> toolCalls;
  std::vector<CodexAppServerApprovalRequest> approvals;
  CodexAppServerApprovalDecision decision = CodexAppServerApprovalDecision::accept;
  std::vector<CodexAppServerSessionLifecycleEvent> lifecycle;
  CodexAppServerSessionStore::Transport readyTransport;
  std::string threadID, turnID;
  std::unique_ptr<CodexAppServerExecutor> executor;

  static Task<CodexAppServerDynamicToolCallResult> callTool(ExecutorCodexTest* test,
                                                           CodexAppServerDynamicToolCallRequest request,
                                                           std::stop_token) {
    test->toolCalls.push_back(request);
    co_return CodexAppServerDynamicToolCallResult(true, "Frontmost app: Kestrin Test Editor");
  }
  static Task<CodexAppServerApprovalDecision> decide(ExecutorCodexTest* test, CodexAppServerApprovalRequest request,
                                                    std::stop_token) {
    test->approvals.push_back(request);
    co_return test->decision;
  }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Lets the agent retry a model stream that broke off (it then reports willRetry).
    ::setenv("KESTRIN_CODEX_STREAM_RETRIES", "1", 1);
    ::setenv("KESTRIN_MOCK_MODEL_LOG", path("model.log").c_str(), 1);
    ::setenv("KESTRIN_CODEX_STDERR", path("codex.stderr").c_str(), 1);
    CodexAppServerExecutor::Options o;
    // A real turn against the mock takes a second or two; this only guards against a hang.
    o.turnTimeout = 90s;
    o.makeTransport = [this](std::stop_token token) { return startCodex(this, token); };
    o.dynamicToolSpecsResolver = [] {
      return std::vector<CodexAppServerDynamicToolSpec>{
          {"foreground_app", std::string("kestrin"), "Returns the frontmost app.",
           CodexAppServerJSONValue::from(json{{"type", "object"}, {"properties", json::object()}})}};
    };
    o.developerInstructionsResolver = [](const std::string&) { return std::optional<std::string>("Answer briefly."); };
    o.dynamicToolHandler = [this](CodexAppServerDynamicToolCallRequest r, std::stop_token t) {
      return callTool(this, r, t);
    };
    o.approvalHandler = [this](CodexAppServerApprovalRequest r, std::stop_token t) { return decide(this, r, t); };
    o.progressHandler = [this](const Progress& p) {
      progress.push_back(p);
      if (const auto* started = std::get_if<Progress::TurnStarted>(&p.value)) {
        threadID = started->threadID;
        turnID = started->turnID;
      }
      if (onProgress) onProgress(p);
    };
    o.onTransportReady = [this](const CodexAppServerSessionStore::Transport& t) { readyTransport = t; };
    o.onSessionLifecycleEvent = [this](CodexAppServerSessionLifecycleEvent e) { lifecycle.push_back(e); };
    executor = std::make_unique<CodexAppServerExecutor>(std::move(o));
  }

  void TearDown() override {
    executor->invalidateSession();
    readyTransport.reset();
    executor.reset();
    destroyAllSpawned();
    EXPECT_TRUE(test::runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s))
        << "the agent outlived the test";
    ::unsetenv("KESTRIN_CODEX_STREAM_RETRIES");
    ::unsetenv("KESTRIN_MOCK_MODEL_LOG");
    ::unsetenv("KESTRIN_CODEX_STDERR");
  }

  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

  WorkspaceCommandResult run(const std::string& prompt) {
    CodexAppServerTurnRequest request;
    request.prompt = prompt;
    request.cwd = dir.path().toStdString();
    progress.clear();
    auto out = test::finish(executor->runTurn(std::move(request)), 120s);
    EXPECT_TRUE(out->done) << "the turn never ended";
    const auto result = out->value.value_or(WorkspaceCommandResult{"(not finished)", Status::failed});
    if (result.status != Status::succeeded) std::cerr << "turn '" << prompt << "': " << result.summary.toStdString() << "\n";
    return result;
  }

  std::string streamed() const {
    std::string text;
    for (const auto& p : progress)
      if (const auto* d = std::get_if<Progress::AgentMessageDelta>(&p.value)) text += d->text;
    return text;
  }
  // Our replies to the agent's request with this id.
  std::vector<json> repliesTo(std::int64_t id) const {
    std::vector<json> out;
    for (const auto& line : sent) {
      json m = json::parse(line);
      if (!m.contains("method") && m.value("id", json()) == id) out.push_back(m);
    }
    return out;
  }
  std::string modelLog() const {
    std::ifstream in(path("model.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

Task<CodexAppServerSessionStore::Transport> startCodex(ExecutorCodexTest* test, std::stop_token token) {
  return test::startRecordingOfflineCodex(test->dir.path().toStdString(), &test->sent, std::move(token));
}

TEST_F(ExecutorCodexTest, TurnsOnOneThread) {
  // Streamed answer.
  EXPECT_EQ(run("stream one two three"), (WorkspaceCommandResult{"one two three", Status::succeeded}));
  EXPECT_GE(std::count_if(progress.begin(), progress.end(),
                          [](const Progress& p) { return std::holds_alternative<Progress::AgentMessageDelta>(p.value); }),
            3);
  EXPECT_EQ(streamed(), "one two three");

  // A kestrin tool call reaches the handler, and its answer reaches the model.
  EXPECT_EQ(run("tool foreground_app {}"),
            (WorkspaceCommandResult{"Tool said: Frontmost app: Kestrin Test Editor", Status::succeeded}));
  ASSERT_EQ(toolCalls.size(), 1u);
  EXPECT_EQ(toolCalls[0].displayName(), "kestrin.foreground_app");
  EXPECT_NE(std::find(progress.begin(), progress.end(), Progress(Progress::ToolCallCompleted{"kestrin.foreground_app", true})),
            progress.end());

  // A command approval, accepted: the command runs and the model reports what it printed.
  decision = CodexAppServerApprovalDecision::accept;
  const auto accepted = run("approve echo approved-by-accept");
  EXPECT_EQ(accepted.status, Status::succeeded);
  EXPECT_TRUE(accepted.summary.contains("approved-by-accept")) << accepted.summary.toStdString();
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0].kind, CodexAppServerApprovalRequest::Kind::commandExecution);
  auto replies = repliesTo(approvals[0].requestID);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back()["result"], (json{{"decision", "accept"}}));

  // Declined: the agent ends the turn interrupted.
  decision = CodexAppServerApprovalDecision::cancel;
  EXPECT_EQ(run("approve echo approved-by-cancel"), (WorkspaceCommandResult{"Stopped.", Status::failed}));
  ASSERT_EQ(approvals.size(), 2u);
  replies = repliesTo(approvals[1].requestID);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back()["result"], (json{{"decision", "cancel"}}));

  // A steer sent while the model is still answering lands in the same turn.
  bool steered = false;
  onProgress = [&](const Progress& p) {
    if (steered || !std::holds_alternative<Progress::AgentMessageDelta>(p.value)) return;
    steered = true;
    postToMain([this] {
      executor->sendSteerRequest(executor->reserveSteerRequestID(), threadID, turnID, "also say steered-in", readyTransport);
    });
  };
  const auto steer = run("slow 3");
  onProgress = nullptr;
  EXPECT_EQ(steer.status, Status::succeeded);
  EXPECT_TRUE(steer.summary.contains("steered-in")) << steer.summary.toStdString();
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                          [](const Progress& p) { return std::holds_alternative<Progress::SteerFailed>(p.value); }),
            0);
  EXPECT_NE(modelLog().find("also say steered-in"), std::string::npos);

  // Stop interrupts the turn cleanly, and the next turn on the same thread succeeds.
  bool stopped = false;
  onProgress = [&](const Progress& p) {
    if (stopped || !std::holds_alternative<Progress::AgentMessageDelta>(p.value)) return;
    stopped = true;
    postToMain([this] {
      executor->sendInterruptRequest(executor->reserveRequestID(), threadID, turnID, readyTransport);
    });
  };
  EXPECT_EQ(run("slow 30"), (WorkspaceCommandResult{"Stopped.", Status::failed}));
  onProgress = nullptr;
  EXPECT_EQ(run("hello after stop"), (WorkspaceCommandResult{"Echo: hello after stop", Status::succeeded}));

  // A model stream that breaks off is retried by the agent; the turn does not fail for it.
  EXPECT_EQ(run("transient"), (WorkspaceCommandResult{"Echo: transient", Status::succeeded}));

  // All of it on one child and one thread.
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), CodexAppServerSessionLifecycleEvent::started), 1);
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), CodexAppServerSessionLifecycleEvent::reset), 0);
}

}  // namespace
}  // namespace kestrin
