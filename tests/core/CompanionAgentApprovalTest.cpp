// Approvals and stop through the real agent executor: the coordinator's shared executor talks to
// the scripted fake peer as a real child, and every check is on what the peer received.

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "core/CompanionManagerFixture.h"
#include "core/stores/KestrinMemoryInstructions.h"
#include "platform/process/ChildProcess.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

json step(const char* op, json fields = json::object()) {
  fields["op"] = op;
  return fields;
}
json notify(const char* method, const json& params) {
  return step("send", {{"message", {{"method", method}, {"params", params}}}});
}
json turnStarted(const char* turn) { return notify("turn/started", {{"threadId", "thr_fake"}, {"turn", {{"id", turn}}}}); }
json turnCompleted(const char* turn) {
  return notify("turn/completed", {{"threadId", "thr_fake"}, {"turn", {{"id", turn}, {"status", "completed"}}}});
}
// A command approval with a fixed id, waiting for the client's reply.
json askToRun(int id, const char* command) {
  return step("request", {{"message",
                           {{"method", "item/commandExecution/requestApproval"},
                            {"params", {{"threadId", "thr_fake"}, {"turnId", "t"}, {"itemId", "i"}, {"command", command}}}}},
                          {"id", id},
                          {"timeoutMs", 30000}});
}
// One agent turn: turn/start, started, the given steps, completed.
std::vector<json> turn(const char* id, std::vector<json> steps) {
  // The peer waits for the client's turn/start before announcing the turn, so each turn in a
  // script is paced by one runTurn call from the test.
  std::vector<json> all = {step("expect", {{"method", "turn/start"}, {"bind", "turn"}}), turnStarted(id)};
  for (auto& s : steps) all.push_back(std::move(s));
  // Completion is sent only after every given step, so approval requests in the steps are answered
  // while the turn is still open.
  all.push_back(turnCompleted(id));
  return all;
}
// One launch of the peer: the handshake and a thread, then the turns.
json launch(const std::vector<std::vector<json>>& turns) {
  // The handshake runs once per launch: initialize gets an empty result and thread/start returns
  // "thr_fake", the id every scripted notification repeats. A session kept alive therefore serves
  // several turns without a second handshake.
  json all = json::array({step("expect", {{"method", "initialize"}, {"bind", "init"}}),
                          step("reply", {{"to", "init"}, {"result", json::object()}}),
                          step("expect", {{"method", "thread/start"}, {"bind", "thread"}}),
                          step("reply", {{"to", "thread"}, {"result", {{"thread", {{"id", "thr_fake"}}}}}})});
  // Turns are flattened into one sequence the peer plays in order, so a test must start one turn
  // per scripted turn.
  for (const auto& t : turns)
    for (const auto& s : t) all.push_back(s);
  return all;
}

// Starts the peer program named by KESTRIN_FAKE_PEER; when that variable is unset a fixed program
// name is used instead.
Task<CodexAppServerSessionStore::Transport> startPeer(std::string script, std::string folder, std::stop_token token) {
  CodexAppServerStdioTransport::Launch launch;
  const char* fake = std::getenv("KESTRIN_FAKE_PEER");
  launch.program = fake ? fake : "fake-codex-app-server-missing";
  launch.arguments = {"app-server"};
  launch.workingDirectory = folder;
  // The peer finds its script through KESTRIN_FAKE_PEER_SCRIPT and keeps a log at script + ".log"
  // and a ".count" file beside it, which PeerLog reads and the tests delete between cases.
  launch.environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"KESTRIN_FAKE_PEER_SCRIPT", script}};
  // Grace between asking the peer to stop and killing it; the ignoreSigterm tests rely on the kill
  // to end the peer.
  launch.killGrace = 500ms;
  auto started = co_await CodexAppServerStdioTransport::start(std::move(launch), token);
  co_return CodexAppServerSessionStore::Transport(std::move(started));
}

// Passes the turn's result through unchanged and also stores it in the shared slot, so the test
// can poll for it while the coordinator's response task owns the coroutine.
Task<WorkspaceCommandResult> keepResult(Task<WorkspaceCommandResult> turn,
                                        std::shared_ptr<std::optional<WorkspaceCommandResult>> out) {
  WorkspaceCommandResult result = co_await std::move(turn);
  *out = result;
  co_return result;
}

// Runs a turn only for what it does to the peer; the result is dropped.
Task<void> discard(Task<WorkspaceCommandResult> turn) { co_await std::move(turn); }

// The peer as the user's agent: what it was told and how often it was started.
struct PeerLog {
  // Snapshot of the peer's log lines taken at construction; later lines need a new PeerLog, which
  // is why tests build one inside runUntil predicates.
  std::vector<std::string> lines;

  explicit PeerLog(const std::string& script) {
    // A log file that does not exist yet leaves lines empty.
    std::ifstream in(script + ".log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Every reply the client sent to one of the peer's requests: id -> the decision it carried.
  std::multimap<int, std::string> decisions() const {
    std::multimap<int, std::string> out;
    for (const auto& line : lines) {
      // Only lines starting "recv " are messages the peer received; the JSON follows those five
      // characters.
      if (line.rfind("recv ", 0) != 0) continue;
      // With exceptions off, bad JSON yields a discarded value that fails is_object below and is
      // skipped.
      const json message = json::parse(line.substr(5), nullptr, false);
      // A reply has a result and no method, so the client's own requests and notifications are
      // skipped. Example: recv {"id":10,"result":{"decision":"accept"}} adds 10 -> "accept"; a
      // result without a decision adds "?".
      if (!message.is_object() || message.contains("method") || !message.contains("result")) continue;
      // A multimap keeps duplicate ids, so a second reply to one request adds an entry and breaks
      // the equality checks.
      out.emplace(message.at("id").get<int>(), message["result"].value("decision", "?"));
    }
    return out;
  }
  // Counts lines starting with prefix, for example "launch " once per peer start and "exit " once
  // per peer exit.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
};

class CompanionAgentTest : public CompanionManagerFixture {
 protected:
  // Order: sessions on the shared and extra executors are invalidated, then the base fixture tears
  // down, then the extra executors are released, and finally the test fails if any child is still
  // being reaped after 15s.
  void TearDown() override {
    if (manager) manager->sharedCodexAppServerExecutor().invalidateSession();
    for (auto& extra : extraExecutors) extra->invalidateSession();
    CompanionManagerFixture::TearDown();
    extraExecutors.clear();
    EXPECT_TRUE(runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 15s))
        << "a child outlived the test";
  }

  // Writes {"launches": [...]} into the temporary peer folder, one entry per launch of the peer; a
  // reused name overwrites the earlier script.
  std::string writeScript(const char* name, const std::vector<json>& launches) {
    const std::string path = peerDir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream(path) << json{{"launches", launches}}.dump();
    return path;
  }
  // Script and folder are captured by value, so the factory stays usable for every new session the
  // executor opens.
  CodexAppServerSessionStore::TransportFactory peerFactory(const std::string& script) {
    const std::string folder = peerDir.path().toStdString();
    return [script, folder](std::stop_token token) { return startPeer(script, folder, token); };
  }
  // A coordinator whose shared executor starts the peer with this script.
  void makeWithPeer(const std::vector<json>& launches, std::function<bool()> memory = {}) {
    // script must be set before make so the tests can read the peer's log afterwards.
    script = writeScript("agent.json", launches);
    transportFactory = peerFactory(script);
    make(std::move(memory));
  }

  // Every turn runs in the peer folder, the same working directory the peer is launched in.
  CodexAppServerTurnRequest request() const {
    CodexAppServerTurnRequest r;
    r.prompt = "do it";
    r.cwd = peerDir.path().toStdString();
    return r;
  }
  // Starts a request that runs one agent turn on the shared executor.
  std::shared_ptr<std::optional<WorkspaceCommandResult>> startTurn() {
    // The slot is shared because the task can finish after startTurn has returned.
    auto out = std::make_shared<std::optional<WorkspaceCommandResult>>();
    CodexAppServerExecutor* executor = &manager->sharedCodexAppServerExecutor();
    const CodexAppServerTurnRequest r = request();
    manager->startResponseTask(
        [executor, r, out](std::stop_token token) { return keepResult(executor->runTurn(r, token), out); });
    // drainEvents lets the response task begin before the test starts waiting on it.
    drainEvents();
    return out;
  }
  // Stops on either a pending approval or the end of the turn and returns true only for the
  // approval, so a loop on it ends once the turn finishes without asking again; a 20s timeout also
  // returns false.
  bool waitForApproval() {
    return runUntil([this] { return manager->pendingApprovalTitle().has_value() || !manager->currentTurnToken(); }, 20s) &&
           manager->pendingApprovalTitle().has_value();
  }
  bool waitForRunEnd() { return runUntil([this] { return !manager->currentTurnToken(); }, 20s); }
  // Counts approvalPrompt cues, the times the user was actually asked; the first case expects two
  // approvals with one cue, so a remembered approval plays none.
  int timesAsked() const {
    int n = 0;
    for (ZindoAudioCue cue : feedback.cues()) n += cue == ZindoAudioCue::approvalPrompt;
    return n;
  }

  QTemporaryDir peerDir;
  std::string script;
  // Executors built by a test beside the shared one; TearDown invalidates their sessions too.
  std::vector<std::unique_ptr<CodexAppServerExecutor>> extraExecutors;
};

enum class Answer { accept, decline };

struct AgentApprovalCase {
  const char* name;
  bool memoryEnabled;
  std::vector<std::vector<json>> requests;  // the agent turns, one request each
  std::vector<Answer> answers;              // the user's answer to each approval shown, in order
  std::multimap<int, std::string> expected;  // what the peer got back, by request id
  // Expected approvalPrompt cues over the whole case.
  int timesAsked;
};

TEST_F(CompanionAgentTest, ApprovalScenariosOnTheWire) {
  // A decline reaches the peer as "cancel". Case one: two "git push" requests in one turn and a
  // single answer give accept twice and one prompt; the other cases each need two prompts.
  const std::vector<AgentApprovalCase> cases = {
      {"repeat in the same turn is accepted without asking", true,
       {turn("turn_1", {askToRun(10, "git push"), askToRun(11, "git push")})},
       {Answer::accept},
       {{10, "accept"}, {11, "accept"}},
       1},
      {"another command in the same turn is asked", true,
       {turn("turn_1", {askToRun(10, "git push"), askToRun(11, "rm -rf build")})},
       {Answer::accept, Answer::decline},
       {{10, "accept"}, {11, "cancel"}},
       2},
      {"the next turn asks again", true,
       {turn("turn_1", {askToRun(10, "git push")}), turn("turn_2", {askToRun(11, "git push")})},
       {Answer::accept, Answer::accept},
       {{10, "accept"}, {11, "accept"}},
       2},
      {"memory disabled always asks", false,
       {turn("turn_1", {askToRun(10, "git push"), askToRun(11, "git push")})},
       {Answer::accept, Answer::decline},
       {{10, "accept"}, {11, "cancel"}},
       2},
      {"a declined approval is not remembered", true,
       {turn("turn_1", {askToRun(10, "git push"), askToRun(11, "git push")})},
       {Answer::decline, Answer::accept},
       {{10, "cancel"}, {11, "accept"}},
       2},
  };
  // The cases share one fixture, so each one clears cues, the peer's log and count, sets the
  // memory setting, drops the old session and builds a fresh coordinator with a one-launch script.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feedback.played.clear();
    std::filesystem::remove(peerDir.filePath("agent.json.log").toStdString());
    std::filesystem::remove(peerDir.filePath("agent.json.count").toStdString());
    defaults.setBool(SettingsKeys::approvalMemoryDisabled.key(), !c.memoryEnabled);
    if (manager) manager->sharedCodexAppServerExecutor().invalidateSession();
    makeWithPeer({launch(c.requests)});

    std::size_t answered = 0;
    // One startTurn per scripted turn; answers are taken in order across all turns of the case.
    for (std::size_t r = 0; r < c.requests.size(); ++r) {
      auto result = startTurn();
      while (waitForApproval()) {
        // Being asked more often than answers are listed fails the case instead of reading past
        // the list.
        ASSERT_LT(answered, c.answers.size()) << "asked more often than expected";
        if (c.answers[answered++] == Answer::accept)
          manager->acceptPendingApproval();
        else
          manager->cancelPendingApproval();
        // Lets the reply reach the peer before waiting for the next approval.
        drainEvents();
      }
      ASSERT_TRUE(waitForRunEnd());
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->status, WorkspaceCommandResultStatus::succeeded) << (*result)->summary.toStdString();
    }
    EXPECT_EQ(timesAsked(), c.timesAsked);
    EXPECT_EQ(PeerLog(script).decisions(), c.expected);
    // A single launch means every turn of the case shared one session.
    EXPECT_EQ(PeerLog(script).count("launch "), 1);
  }
}

TEST_F(CompanionAgentTest, SecondApprovalSupersedesTheFirstOnTheWire) {
  // Two agent connections ask at once: the coordinator shows one approval, and the older one is
  // answered with its cancel reply as soon as the newer arrives.
  makeWithPeer({launch({turn("turn_1", {askToRun(10, "git push")})})});
  // A second executor with its own script whose approval handler forwards into the same
  // coordinator, so the two connections compete for its single pending approval.
  const std::string otherScript = writeScript("other.json", {launch({turn("turn_9", {askToRun(20, "rm -rf build")})})});
  CodexAppServerExecutor::Options options;
  options.makeTransport = peerFactory(otherScript);
  CompanionManager* coordinator = manager.get();
  options.approvalHandler = [coordinator](CodexAppServerApprovalRequest r, std::stop_token) {
    return coordinator->requestCodexAppServerApproval(std::move(r));
  };
  extraExecutors.push_back(std::make_unique<CodexAppServerExecutor>(std::move(options)));

  // The approval for request 10 is shown first, its command as the latest result summary.
  auto first = startTurn();
  ASSERT_TRUE(waitForApproval());
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("git push"));

  // The second executor's turn runs detached; its request 20 supersedes request 10, which must be
  // answered "cancel" on the first peer's pipe.
  spawn(discard(extraExecutors.back()->runTurn(request())));
  ASSERT_TRUE(runUntil([&] { return PeerLog(script).decisions().size() == 1; }, 20s));
  EXPECT_EQ(PeerLog(script).decisions(), (std::multimap<int, std::string>{{10, "cancel"}}));
  // The first turn may end meanwhile and show its own result; the second approval still waits.
  ASSERT_TRUE(runUntil([&] { return analytics.approvalRequested == 2; }, 20s));
  EXPECT_TRUE(manager->pendingApprovalTitle().has_value());

  // Accepting now answers only request 20; the last check on the first log confirms request 10 did
  // not get a second reply.
  manager->acceptPendingApproval();
  ASSERT_TRUE(runUntil([&] { return PeerLog(otherScript).decisions().size() == 1; }, 20s));
  EXPECT_EQ(PeerLog(otherScript).decisions(), (std::multimap<int, std::string>{{20, "accept"}}));
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(PeerLog(script).decisions(), (std::multimap<int, std::string>{{10, "cancel"}}));
  // One prompt per connection.
  EXPECT_EQ(timesAsked(), 2);
}

TEST_F(CompanionAgentTest, AcceptingRestoresTheWorkingStatus) {
  struct Case {
    std::optional<std::string> activity;  // a tool the coordinator was told is running
    QString expected;
  };
  // Without a running tool, accepting returns the status to the thinking text; with a tool start
  // reported, it returns to that tool's name.
  const Case cases[] = {{std::nullopt, QString::fromUtf16(KestrinRunStatus::kThinking)},
                        {std::string("kestrin.desktop_action"), QStringLiteral("kestrin.desktop_action")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    std::filesystem::remove(peerDir.filePath("agent.json.log").toStdString());
    std::filesystem::remove(peerDir.filePath("agent.json.count").toStdString());
    if (manager) manager->sharedCodexAppServerExecutor().invalidateSession();
    // The peer sleeps 200ms after the approval so the turn is still running when the status after
    // accepting is read.
    makeWithPeer({launch({turn("turn_1", {askToRun(10, "make"), step("sleep", {{"ms", 200}})})})});
    auto result = startTurn();
    // Reports a tool start to the coordinator before the approval arrives.
    if (c.activity) progress(CodexAppServerTurnProgress::ToolCallStarted{*c.activity});
    ASSERT_TRUE(waitForApproval());
    // Cleared so the first entry afterwards is the status set by accepting.
    statuses.clear();
    manager->acceptPendingApproval();
    drainEvents();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), KestrinRunStatus::working(c.expected));
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(PeerLog(script).decisions(), (std::multimap<int, std::string>{{10, "accept"}}));
  }
}

TEST_F(CompanionAgentTest, StopCancelsTheApprovalAndTheTurnOnce) {
  // The peer would keep asking after its approval; stop must leave it at one reply and a closed
  // pipe. It outlives SIGTERM until the kill, so it reads whatever reached the pipe.
  json steps = launch({turn("turn_1", {askToRun(10, "git push"), askToRun(11, "git push")})});
  // ignoreSigterm comes before the handshake so the peer ignores SIGTERM from its start and keeps
  // reading until killed, logging any late second reply.
  steps.insert(steps.begin(), step("ignoreSigterm"));
  makeWithPeer({steps});
  auto result = startTurn();
  ASSERT_TRUE(waitForApproval());

  // Stop must cancel the pending approval and end the turn as cancelled, with no prompt left.
  manager->stop();
  ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 20s));
  EXPECT_EQ((*result)->status, WorkspaceCommandResultStatus::cancelled);
  EXPECT_FALSE(manager->pendingApprovalTitle().has_value());
  // One resolution recorded, false meaning the approval was not accepted.
  EXPECT_EQ(analytics.approvalResolved, std::vector<bool>{false});
  ASSERT_TRUE(runUntil([&] { return PeerLog(script).count("exit ") == 1; }, 20s)) << "the connection was not dropped";
  // The predicate is never true, so this always waits the full 200ms before the log is checked.
  runUntil([] { return false; }, 200ms);  // room for a stray second reply
  EXPECT_EQ(PeerLog(script).decisions(), (std::multimap<int, std::string>{{10, "cancel"}}));
  EXPECT_EQ(timesAsked(), 1);
}

TEST_F(CompanionAgentTest, CoordinatorGoingAwayMidApprovalEndsTheTurn) {
  // The turn is still unwinding through the executor when the coordinator is destroyed.
  json steps = launch({turn("turn_1", {askToRun(10, "git push")})});
  steps.insert(steps.begin(), step("ignoreSigterm"));
  makeWithPeer({steps});
  auto result = startTurn();
  ASSERT_TRUE(waitForApproval());

  // Destroys the coordinator while the approval is pending; the turn must still finish as
  // cancelled, request 10 gets "cancel" and no child is left behind.
  manager.reset();
  ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 20s));
  EXPECT_EQ((*result)->status, WorkspaceCommandResultStatus::cancelled);
  ASSERT_TRUE(runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 15s));
  EXPECT_EQ(PeerLog(script).decisions(), (std::multimap<int, std::string>{{10, "cancel"}}));
}

TEST_F(CompanionAgentTest, ClearingMemoryStartsTheNextTurnOnANewSession) {
  // Each launch serves any number of turns; a second launch means the session was dropped.
  std::vector<std::vector<json>> turns;
  // Three turns in one launch; only as many run as the test starts.
  for (int i = 0; i < 3; ++i) turns.push_back(turn("turn_1", {}));
  makeWithPeer({launch(turns)});

  auto first = startTurn();
  ASSERT_TRUE(waitForRunEnd());
  auto second = startTurn();
  ASSERT_TRUE(waitForRunEnd());
  // Two turns and still one launch: the session was reused.
  EXPECT_EQ(PeerLog(script).count("launch "), 1);

  // After clearMemory the third turn must succeed, and a second "launch " line shows it ran on a
  // new session.
  manager->clearMemory();
  auto third = startTurn();
  ASSERT_TRUE(waitForRunEnd());
  ASSERT_TRUE(third->has_value());
  EXPECT_EQ((*third)->status, WorkspaceCommandResultStatus::succeeded) << (*third)->summary.toStdString();
  EXPECT_EQ(PeerLog(script).count("launch "), 2);
}

TEST_F(CompanionAgentTest, ClearingMemoryMidTurnDropsTheLiveConnection) {
  // The turn runs until its connection is dropped.
  makeWithPeer({launch({turn("turn_1", {step("hang")})})});
  auto result = startTurn();
  // Waits until both the turn and its live transport exist before clearing.
  ASSERT_TRUE(runUntil([&] { return manager->hasActiveTurn() && manager->hasLiveCodexAppServerTransport(); },
                       20s));

  manager->clearMemory();
  // Checked right after the call, before any events run: clearMemory drops the transport itself.
  EXPECT_FALSE(manager->hasLiveCodexAppServerTransport());
  ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 20s));
  // Any outcome but success is accepted.
  EXPECT_NE((*result)->status, WorkspaceCommandResultStatus::succeeded);
  ASSERT_TRUE(runUntil([&] { return PeerLog(script).count("exit ") == 1; }, 20s)) << "the connection was not dropped";
}

// An error the agent recovers from by itself, on a typed question: the agent's own message is the
// run status while the turn goes on, the turn's next text brings "Thinking…" back, and Stop still
// reaches the agent and ends the turn.
TEST_F(CompanionAgentTest, TheAgentsRetryMessageShowsWhileItRetriesAndStopEndsTheTurn) {
  // An error notification with willRetry true, which the agent sends while it keeps retrying on
  // its own.
  const auto retrying = [](const char* message) {
    return notify("error", {{"error", {{"message", message}}}, {"willRetry", true}, {"threadId", "thr_fake"},
                            {"turnId", "turn_1"}});
  };
  // The turn has no completion of its own: the peer waits for the client's turn/interrupt and only
  // then completes it as interrupted.
  makeWithPeer({launch({{step("expect", {{"method", "turn/start"}, {"bind", "turn"}}), turnStarted("turn_1"),
                         retrying("Reconnecting... 1/5"), notify("item/agentMessage/delta", {{"delta", "Looking."}}),
                         retrying("Reconnecting... 2/5"),
                         step("expect", {{"method", "turn/interrupt"}, {"timeoutMs", 30000}}),
                         notify("turn/completed", {{"threadId", "thr_fake"},
                                                   {"turn", {{"id", "turn_1"}, {"status", "interrupted"}}}})}})});
  manager->submitTypedMessage(QStringLiteral("explain the parser"));
  const KestrinRunStatus shown = KestrinRunStatus::working(QStringLiteral("Reconnecting... 2/5"));
  // Stops at the second retry text or at the run's end, so an early end fails the next assertion
  // instead of waiting out the timeout.
  ASSERT_TRUE(runUntil([&] { return manager->runStatus() == shown || !manager->currentTurnToken(); }, 20s));
  ASSERT_EQ(manager->runStatus(), shown) << manager->runStatus().description().toStdString();
  std::vector<QString> working;
  // Repeated working texts in a row are collapsed; the agent's text between the two retries is
  // what brings the thinking text back.
  for (const auto& status : statuses)
    if (status.kind() == KestrinRunStatus::Kind::working && (working.empty() || working.back() != status.text()))
      working.push_back(status.text());
  const QString thinking = QString::fromUtf16(KestrinRunStatus::kThinking);
  EXPECT_EQ(working, (std::vector<QString>{thinking, QStringLiteral("Reconnecting... 1/5"), thinking,
                                           QStringLiteral("Reconnecting... 2/5")}));

  manager->stopCurrentRun();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(manager->latestResultSummary().value_or(QString()).toStdString(), "Stopped.");
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(false));
  // Counts received turn/interrupt messages; exactly one means Stop reached the agent once.
  int interrupts = 0;
  for (const auto& line : PeerLog(script).lines)
    interrupts += line.rfind("recv ", 0) == 0 && line.find("\"turn/interrupt\"") != std::string::npos;
  EXPECT_EQ(interrupts, 1);
}

// A typed question through the coordinator to the peer as a real child: the thread it starts
// carries the six tools in order and the memory instructions with both memory files, and no
// configuration without the Computer Use plug-in.
TEST_F(CompanionAgentTest, TypedQuestionStartsAThreadWithToolsAndMemory) {
  // Both memory files are written before the coordinator is built, so the thread/start it sends
  // can carry them.
  ASSERT_TRUE(memoryStore->writeProfile(QStringLiteral("Prefers short answers.")));
  QTemporaryDir folder;
  workspace->setSelectedWorkspacePath(folder.path());
  ASSERT_TRUE(memoryStore->writeVolatile(QStringLiteral("Working on the parser."), folder.path()));
  makeWithPeer({launch({turn("turn_1", {notify("item/agentMessage/delta", {{"delta", "Short answer."}})})})});
  manager->submitTypedMessage(QStringLiteral("explain the parser"));
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(manager->latestResultSummary().value_or(QString()).toStdString(), "Short answer.");

  // Keeps the last thread/start the peer received.
  std::optional<json> start;
  for (const auto& line : PeerLog(script).lines) {
    if (line.rfind("recv ", 0) != 0) continue;
    const json message = json::parse(line.substr(5), nullptr, false);
    if (message.is_object() && message.value("method", "") == "thread/start") start = message;
  }
  ASSERT_TRUE(start);
  const json& params = (*start)["params"];
  std::vector<std::string> names;
  // Every tool must be in the "kestrin" namespace, and the names in exactly this order.
  for (const auto& tool : params["dynamicTools"]) {
    names.push_back(tool.value("name", ""));
    EXPECT_EQ(tool.value("namespace", ""), "kestrin");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"foreground_app", "desktop_snapshot", "desktop_action", "set_text",
                                             "screenshot", "memory_write"}));
  EXPECT_EQ(params.value("cwd", ""), folder.path().toStdString());
  EXPECT_EQ(params.value("developerInstructions", ""),
            KestrinMemoryInstructions::developerInstructions(*memoryStore, folder.path()).toStdString());
  EXPECT_NE(params.value("developerInstructions", "").find("Working on the parser."), std::string::npos);
  EXPECT_FALSE(params.contains("config"));
}

}  // namespace
}  // namespace kestrin::test
