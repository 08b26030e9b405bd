// Typed messages and transcripts through the coordinator, its shared executor and an agent
// connection played in memory: what a new thread is given, where a request goes, how a live turn
// is steered, and what Stop, New Chat and an edited message do.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <nlohmann/json.hpp>

#include "core/requests/CodexPromptBuilder.h"
#include "core/CompanionManagerFixture.h"
#include "core/stores/KestrinMemoryInstructions.h"
#include "fakes/core/FakeAgentPeer.h"

namespace kestrin::test {
namespace {

using json = nlohmann::json;
using Status = WorkspaceCommandResultStatus;
using Role = ConversationEntry::Role;
using namespace std::chrono_literals;

// Builds a tool spec in the "kestrin" namespace with a placeholder description and an empty-object
// schema; the tests look only at the name.
CodexAppServerDynamicToolSpec spec(const char* name) {
  return {name, std::string("kestrin"), "d", CodexAppServerJSONValue::from(json::object())};
}

// A coroutine that finishes at once with a successful result carrying the given text.
Task<CodexAppServerDynamicToolCallResult> toolAnswer(std::string text) {
  co_return CodexAppServerDynamicToolCallResult(true, text);
}

// Wraps a ready result as a Task so it can be returned from a response runner.
Task<WorkspaceCommandResult> resultNow(WorkspaceCommandResult result) { co_return result; }

class CompanionTranscriptTest : public CompanionManagerFixture {
 protected:
  // Each test gets a fresh peer, and every transport the manager opens is routed to it. folderA
  // becomes the selected workspace, and adjust injects the test tools and computer-use options
  // when make() builds the manager.
  void SetUp() override {
    CompanionManagerFixture::SetUp();
    peer = std::make_shared<FakeAgentPeer>();
    transportFactory = peer->factory();
    ASSERT_TRUE(folderA.isValid());
    workspace->setSelectedWorkspacePath(folderA.path());
    adjust = [this](CompanionManager::Collaborators& c) {
      c.agentTools = tools();
      c.computerUse = computerUse;
    };
  }
  // The base teardown runs while the peer is still held; only afterwards is the peer released.
  void TearDown() override {
    CompanionManagerFixture::TearDown();
    peer.reset();
  }

  // Test handlers: memory_write writes through the store; the rest echo their name.
  CompanionAgentTools::Handlers tools() {
    // memory_write goes through the real store, while the foreground and desktop handlers only
    // echo their tool name.
    CompanionAgentTools::Handlers h;
    h.foregroundSpec = spec("foreground_app");
    h.foreground = [](CodexAppServerDynamicToolCallRequest r, std::stop_token) { return toolAnswer("front:" + r.tool); };
    h.desktopSpecs = {spec("desktop_snapshot"), spec("desktop_action"), spec("set_text"), spec("screenshot")};
    h.desktop = [](CodexAppServerDynamicToolCallRequest r, std::shared_ptr<DesktopActionExecuting>, std::stop_token) {
      return toolAnswer("desktop:" + r.tool);
    };
    h.memorySpecs = {spec("memory_write")};
    // Captures the raw store pointer, so tool-driven writes land in the same store the tests read
    // back.
    KestrinMemoryStore* store = memoryStore.get();
    h.memory = [store](const CodexAppServerDynamicToolCallRequest& r, const std::optional<QString>& path) {
      const json args = r.arguments.jsonObject();
      (void)store->writeVolatile(QString::fromStdString(args.value("content", "")), path);
      return CodexAppServerDynamicToolCallResult(true, "Memory updated.");
    };
    return h;
  }

  // Submits the text, then drains events so the submission is processed before the test goes on.
  void type(const char* text) {
    manager->submitTypedMessage(QString::fromUtf8(text));
    drainEvents();
  }
  // A run counts as over once the manager holds no turn token; the wait gives up after 10 seconds.
  bool waitForRunEnd() { return runUntil([this] { return !manager->currentTurnToken(); }, 10s); }
  // A turn is live only when it is active and the App Server transport is still connected;
  // steering and stopping depend on both.
  bool waitForLiveTurn() {
    return runUntil([this] { return manager->hasActiveTurn() && manager->hasLiveCodexAppServerTransport(); },
                    10s);
  }
  // Flattens the conversation to role and text pairs so whole transcripts can be compared in one
  // check.
  std::vector<std::pair<Role, QString>> entries() const {
    std::vector<std::pair<Role, QString>> out;
    for (const auto& e : manager->conversation().entries()) out.emplace_back(e.role, e.text);
    return out;
  }

  std::shared_ptr<FakeAgentPeer> peer;
  // Two separate temporary folders, so switching workspaces changes the cwd and the memory path.
  QTemporaryDir folderA, folderB;
  CompanionComputerUse::Options computerUse;
};

// The two streamed chunks "The build " and "uses CMake." join into a single assistant entry. The
// typed text is trimmed of its surrounding spaces and newline before it is stored and sent.
TEST_F(CompanionTranscriptTest, ReadOnlyQuestionStreamsIntoConversationHistoryAndReadBack) {
  // The final false lets this turn end by itself. Turns marked true stay open until endHeldTurn is
  // called.
  peer->turns.push_back({{"The build ", "uses CMake."}, {}, false});
  make();
  type("  explain the build system \n");
  ASSERT_TRUE(waitForRunEnd());

  EXPECT_EQ(entries(), (std::vector<std::pair<Role, QString>>{{Role::user, "explain the build system"},
                                                              {Role::assistant, "The build uses CMake."}}));
  EXPECT_EQ(history, (std::vector<std::pair<QString, QString>>{{"user", "explain the build system"},
                                                               {"assistant", "The build uses CMake."}}));
  ASSERT_FALSE(feedback.played.empty());
  EXPECT_EQ(feedback.played.back(), std::make_pair(ZindoAudioCue::runSucceeded,
                                                   std::optional<QString>("The build uses CMake.")));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
  // The expected order puts dictation_completed before turn_started, even for typed input.
  EXPECT_EQ(analytics.names(), (std::vector<std::string>{"typed_message_sent", "dictation_completed", "turn_started",
                                                         "turn_completed"}));
  const auto turns = peer->sent("turn/start");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["params"]["cwd"], folderA.path().toStdString());
  EXPECT_EQ(turns[0]["params"]["sandboxPolicy"], (json{{"type", "readOnly"}}));
  EXPECT_EQ(turns[0]["params"]["input"][0]["text"], "explain the build system");
  // Once a read-only turn has finished, no transport is left open.
  EXPECT_FALSE(manager->hasLiveCodexAppServerTransport());
}

TEST_F(CompanionTranscriptTest, ATurnHidesTheOverlayAndLogsTheAgentsSession) {
  peer->turns.push_back({{"ok"}, {}, true});
  make();
  // Listening shows the overlay first, so the test can check that starting a turn hides it.
  manager->beginSystemDictationListening();
  ASSERT_TRUE(manager->isOverlayVisible());
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  EXPECT_FALSE(manager->isOverlayVisible());
  EXPECT_FALSE(overlay.visible);
  peer->endHeldTurn();
  ASSERT_TRUE(waitForRunEnd());
  const QStringList& lines = manager->debugLog().lines();
  for (const char* expected : {"Transcript: explain the parser", "Route: Codex read-only", "Codex App Server turn started",
                               "App Server: session started"}) {
    EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected << "\n" << lines.join("\n").toStdString();
  }
  EXPECT_TRUE(lines.contains(QStringLiteral("Codex App Server cwd: ") + folderA.path()));
}

// A submission that is only whitespace, whether typed or given as an edit, must leave no trace: no
// entry, no event, no turn and no connection.
TEST_F(CompanionTranscriptTest, BlankInputDoesNothing) {
  make();
  type(" \n\t ");
  manager->resubmitEditedUserEntry(QStringLiteral("   "));
  drainEvents();
  EXPECT_TRUE(analytics.events.empty());
  EXPECT_TRUE(manager->conversation().entries().empty());
  EXPECT_FALSE(manager->currentTurnToken());
  EXPECT_TRUE(peer->connections.empty());
}

// Computer-use config is added to thread/start only when the plug-in is located and the app is
// running. The six dynamic tools and the memory-bearing instructions are sent in every case.
TEST_F(CompanionTranscriptTest, ThreadStartCarriesSixToolsMemoryAndComputerUseOnlyWhenItCanServe) {
  struct Case {
    const char* name;
    bool installed;
    bool appRunning;
    bool config;
  };
  const Case cases[] = {{"plug-in and app running", true, true, true},
                        {"plug-in, app not running", true, false, false},
                        {"no plug-in, app running", false, true, false}};
  // Profile memory and folderA's volatile memory are written once before the loop, so every case's
  // instructions must quote both.
  ASSERT_TRUE(memoryStore->writeProfile(QStringLiteral("Prefers short answers.")));
  ASSERT_TRUE(memoryStore->writeVolatile(QStringLiteral("Working on the parser."), folderA.path()));
  for (const Case& c : cases) {
    // Each case swaps in a fresh peer and builds a fresh manager, so the count of one thread/start
    // applies to that case alone.
    peer = std::make_shared<FakeAgentPeer>();
    transportFactory = peer->factory();
    const bool installed = c.installed, running = c.appRunning;
    computerUse.locate = [installed](const QString&) -> std::optional<ComputerUsePluginPaths> {
      if (!installed) return std::nullopt;
      return ComputerUsePluginPaths{"1", "/opt/cu", "/opt/cu/bin/mcp", "/opt/cu/SKILL.md"};
    };
    computerUse.isAppRunning = [running] { return running; };
    make();
    type("explain the parser");
    ASSERT_TRUE(waitForRunEnd()) << c.name;
    const auto starts = peer->sent("thread/start");
    ASSERT_EQ(starts.size(), 1u) << c.name;
    const json& params = starts[0]["params"];
    std::vector<std::string> names;
    for (const auto& tool : params["dynamicTools"]) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"foreground_app", "desktop_snapshot", "desktop_action", "set_text",
                                               "screenshot", "memory_write"}))
        << c.name;
    const std::string instructions = params.value("developerInstructions", "");
    EXPECT_EQ(instructions,
              KestrinMemoryInstructions::developerInstructions(*memoryStore, folderA.path()).toStdString());
    EXPECT_NE(instructions.find("Prefers short answers."), std::string::npos);
    EXPECT_NE(instructions.find("Working on the parser."), std::string::npos);
    EXPECT_EQ(params.contains("config"), c.config) << c.name;
    if (c.config) {
      EXPECT_EQ(params["config"], (json{{"mcp_servers",
                                         {{"computer-use",
                                           {{"command", "/opt/cu/bin/mcp"},
                                            {"args", {"mcp"}},
                                            {"cwd", "/opt/cu"},
                                            {"enabled", true}}}}}}));
    }
    // Destroying the manager and draining before the next case keeps its connection from leaking
    // into the next peer.
    manager.reset();
    drainEvents();
  }
}

// Two questions in folderA share one connection and one thread. After the switch to folderB a
// second thread starts there, and the third turn's memory_write call stores volatile memory under
// folderB.
TEST_F(CompanionTranscriptTest, ThreadIsReusedAndANewFolderStartsANewOneWhereMemoryIsWritten) {
  peer->turns.push_back({{"one"}, {}, false});
  peer->turns.push_back({{"two"}, {}, false});
  // The scripted turn makes a dynamic tool call to memory_write with content "Now in B.", and the
  // test handler writes that through to the store.
  peer->turns.push_back(
      {{"noted"}, {json{{"namespace", "kestrin"}, {"tool", "memory_write"}, {"arguments", {{"file", "volatile"}, {"content", "Now in B."}}}}}, false});
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForRunEnd());
  type("explain the lexer");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(peer->sent("thread/start").size(), 1u);
  EXPECT_EQ(peer->connections.size(), 1u);

  ASSERT_TRUE(folderB.isValid());
  workspace->setSelectedWorkspacePath(folderB.path());
  type("remember that we are in the other folder");
  ASSERT_TRUE(waitForRunEnd());
  const auto starts = peer->sent("thread/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["params"]["cwd"], folderB.path().toStdString());
  EXPECT_EQ(memoryStore->loadVolatile(folderB.path()), QStringLiteral("Now in B."));
  // The write is keyed to the folder current at the time, so folderA gets nothing.
  EXPECT_EQ(memoryStore->loadVolatile(folderA.path()), std::nullopt);
}

TEST_F(CompanionTranscriptTest, SteerLandsInTheLiveTurn) {
  peer->turns.push_back({{"done"}, {}, true});
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  // Earlier events and history are cleared so the checks below see only what the steer produced.
  analytics.events.clear();
  history.clear();
  type("also the lexer");
  ASSERT_TRUE(runUntil([&] { return !peer->sent("turn/steer").empty(); }));
  const json steer = peer->sent("turn/steer")[0];
  // The steer must name the held turn's id and the thread, so it reaches the turn that is still
  // running rather than starting a new one.
  EXPECT_EQ(steer["params"]["expectedTurnId"], peer->heldTurnID());
  EXPECT_EQ(steer["params"]["threadId"], "thr_1");
  EXPECT_EQ(steer["params"]["input"][0]["text"], "also the lexer");
  // A steered message appears in the conversation with a leading arrow, while history records the
  // bare text.
  EXPECT_EQ(entries().back(), std::make_pair(Role::user, QStringLiteral("↪ also the lexer")));
  EXPECT_EQ(history, (std::vector<std::pair<QString, QString>>{{"user", "also the lexer"}}));
  EXPECT_EQ(analytics.names(), (std::vector<std::string>{"typed_message_sent", "steer_sent", "dictation_completed"}));
  // Index 2 is the dictation_completed event, per the order checked just above; it must be flagged
  // as arriving via steer.
  const auto* completed = std::get_if<KestrinAnalyticsEvent::DictationCompleted>(&analytics.events[2].value());
  ASSERT_TRUE(completed);
  EXPECT_TRUE(completed->viaSteer);
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(QStringLiteral("Thinking…")));
  EXPECT_EQ(peer->sent("turn/start").size(), 1u);

  peer->endHeldTurn();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(entries().back(), std::make_pair(Role::assistant, QStringLiteral("done")));
  // After the turn ends, no steer remains counted as outstanding.
  EXPECT_EQ(manager->agentConversation().outstandingSteerCount(), 0u);
}

// When the peer rejects the steer, the same text is retried as a new turn/start. Exactly one
// conversation entry holds the text, so the retry reuses the entry the steer already made.
TEST_F(CompanionTranscriptTest, RejectedSteerBecomesANewTurnWithoutASecondEntry) {
  peer->turns.push_back({{"first"}, {}, true});
  peer->turns.push_back({{"second"}, {}, false});
  peer->rejectSteers = true;
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  type("also the lexer");
  ASSERT_TRUE(runUntil([&] { return peer->sent("turn/start").size() == 2; }));
  ASSERT_TRUE(waitForRunEnd());
  const auto turns = peer->sent("turn/start");
  EXPECT_EQ(turns[1]["params"]["input"][0]["text"], "also the lexer");
  int lexerEntries = 0;
  // Counts each entry whose text contains the phrase, whatever its prefix.
  for (const auto& [role, text] : entries()) lexerEntries += text.contains(QStringLiteral("also the lexer"));
  EXPECT_EQ(lexerEntries, 1);
  EXPECT_EQ(entries().back(), std::make_pair(Role::assistant, QStringLiteral("second")));
  const auto names = analytics.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "steer_failed"), names.end());
}

// With the connection's sends failing, no steer is recorded. A new turn carries the text as a
// plain user entry, and steer_failed is still reported.
TEST_F(CompanionTranscriptTest, SteerOnADeadConnectionStartsANewTurn) {
  peer->turns.push_back({{"first"}, {}, true});
  peer->turns.push_back({{"second"}, {}, false});
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  peer->connections.back()->failSends("the agent has gone");
  type("also the lexer");
  ASSERT_TRUE(runUntil([&] { return peer->sent("turn/start").size() == 2; }));
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(peer->sent("turn/steer").empty());
  const auto all = entries();
  EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(Role::user, QStringLiteral("also the lexer"))), all.end());
  EXPECT_EQ(entries().back(), std::make_pair(Role::assistant, QStringLiteral("second")));
  const auto names = analytics.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "steer_failed"), names.end());
}

// Stop sends one turn/interrupt and finishes the run as not successful with "Stopped.". Speech is
// silenced once, and the thread survives for the next request.
TEST_F(CompanionTranscriptTest, StopInterruptsAndTheNextRequestUsesTheSameThread) {
  peer->turns.push_back({{"partial"}, {}, true});
  peer->turns.push_back({{"fine"}, {}, false});
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  manager->stopCurrentRun();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(peer->sent("turn/interrupt").size(), 1u);
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("Stopped."));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(false));
  EXPECT_EQ(speech.stops, 1);

  type("explain the lexer");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("fine"));
  EXPECT_EQ(peer->sent("thread/start").size(), 1u);
}

// When the interrupt cannot be sent, the connection is terminated instead. The next request
// therefore has to open a second thread.
TEST_F(CompanionTranscriptTest, StopDropsTheConnectionWhenTheInterruptCannotBeSent) {
  peer->turns.push_back({{"partial"}, {}, true});
  peer->turns.push_back({{"fine"}, {}, false});
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  peer->connections.back()->failSends("the agent has gone");
  manager->stopCurrentRun();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(peer->sent("turn/interrupt").empty());
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("Stopped."));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(false));
  EXPECT_GE(peer->connections.back()->terminateCount(), 1);

  type("explain the lexer");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("fine"));
  EXPECT_EQ(peer->sent("thread/start").size(), 2u);
}

// With no run in progress, stop only silences speech and records no event.
TEST_F(CompanionTranscriptTest, StopWithNothingRunningOnlySilences) {
  make();
  manager->stopCurrentRun();
  drainEvents();
  EXPECT_EQ(speech.stops, 1);
  EXPECT_TRUE(analytics.events.empty());
}

// New chat clears the conversation and returns to idle straight away.
TEST_F(CompanionTranscriptTest, NewChatEndsTheRequestAndTheNextOneStartsANewThread) {
  peer->turns.push_back({{"never shown"}, {}, true});
  peer->turns.push_back({{"fresh"}, {}, false});
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForLiveTurn());
  manager->startNewChatSession();
  drainEvents();
  EXPECT_TRUE(manager->conversation().entries().empty());
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::idle());
  EXPECT_FALSE(manager->hasActiveTurn());
  // The old turn ends after the reset, and its "never shown" reply must not bring entries back.
  peer->endHeldTurn();
  drainEvents();
  EXPECT_TRUE(manager->conversation().entries().empty());

  type("explain the lexer");
  ASSERT_TRUE(waitForRunEnd());
  // A second thread/start shows the new chat did not reuse the old thread.
  EXPECT_EQ(peer->sent("thread/start").size(), 2u);
  EXPECT_EQ(entries(), (std::vector<std::pair<Role, QString>>{{Role::user, "explain the lexer"},
                                                              {Role::assistant, "fresh"}}));
}

// Resubmitting an edit after an answer adds entries rather than replacing any. The result is the
// original pair, then the edited question at index 2 and its answer, four in all.
TEST_F(CompanionTranscriptTest, AnEditedAnsweredMessageIsSentAgainAsANewEntry) {
  make();
  type("explain the parser");
  ASSERT_TRUE(waitForRunEnd());
  history.clear();
  analytics.events.clear();
  manager->resubmitEditedUserEntry(QStringLiteral("explain the lexer"));
  drainEvents();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(entries().size(), 4u);
  EXPECT_EQ(entries()[2], std::make_pair(Role::user, QStringLiteral("explain the lexer")));
  ASSERT_FALSE(analytics.events.empty());
  const auto* typed = std::get_if<KestrinAnalyticsEvent::TypedMessageSent>(&analytics.events[0].value());
  ASSERT_TRUE(typed);
  // The first event after clearing must be a typed message marked as edited.
  EXPECT_TRUE(typed->wasEdited);
  EXPECT_EQ(history.front(), std::make_pair(QStringLiteral("user"), QStringLiteral("explain the lexer")));
}

// The runner sends a turn-started and a message delta, then returns a finished result at once. The
// queued reports must be applied before the result, so the finished turn is not left marked live.
TEST_F(CompanionTranscriptTest, ProgressReportedJustBeforeTheRunnerReturnsIsAppliedFirst) {
  make();
  CompanionManager* m = manager.get();
  manager->startResponseTask([m](std::stop_token) -> Task<WorkspaceCommandResult> {
    // A turn-started report still queued when the runner returns.
    m->handleCodexAppServerProgress(CodexAppServerTurnProgress(CodexAppServerTurnProgress::TurnStarted{"thr", "turn"}));
    m->handleCodexAppServerProgress(CodexAppServerTurnProgress(CodexAppServerTurnProgress::AgentMessageDelta{"late words"}));
    return resultNow(WorkspaceCommandResult{QStringLiteral("late words"), Status::succeeded});
  });
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_FALSE(manager->hasActiveTurn()) << "a late start marked a finished turn live";
  EXPECT_EQ(entries(), (std::vector<std::pair<Role, QString>>{{Role::assistant, "late words"}}));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
}

// A git repository with one untracked file is created. A git-status request must name that file in
// its summary while opening no agent connection and starting no turn.
TEST_F(CompanionTranscriptTest, GitStatusRunsWithoutAnAgentTurn) {
  QProcess git;
  git.setWorkingDirectory(folderA.path());
  git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
  ASSERT_TRUE(git.waitForFinished(10000));
  // Opening for writing creates the empty untracked file.
  QFile(folderA.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
  make();
  type("what is the git status");
  // Allows 20 seconds instead of 10 because the request runs the git process itself.
  ASSERT_TRUE(runUntil([this] { return !manager->currentTurnToken(); }, 20s));
  ASSERT_TRUE(manager->latestResultSummary());
  EXPECT_TRUE(manager->latestResultSummary()->contains(QStringLiteral("notes.txt")))
      << manager->latestResultSummary()->toStdString();
  EXPECT_TRUE(peer->connections.empty());
  const auto names = analytics.names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "turn_started"), names.end());
}

// A desktop action with the plug-in present, absent or turned off, with the app running or not.
TEST_F(CompanionTranscriptTest, DesktopActionTable) {
  enum class Plugin { present, absent, disabled };
  struct Case {
    const char* name;
    Plugin plugin;
    bool appRunning;
    bool toast;
    bool computerUse;
  };
  // The toast appears only when the plug-in is present but the app is not running. Computer use is
  // used only when the plug-in is present, the app is running and the disabled flag is false.
  const Case cases[] = {
      {"present, running", Plugin::present, true, false, true},
      {"present, not running", Plugin::present, false, true, false},
      {"absent, running", Plugin::absent, true, false, false},
      {"absent, not running", Plugin::absent, false, false, false},
      {"disabled, running", Plugin::disabled, true, false, false},
      {"disabled, not running", Plugin::disabled, false, false, false},
  };
  for (const Case& c : cases) {
    peer = std::make_shared<FakeAgentPeer>();
    transportFactory = peer->factory();
    hud.shown.clear();
    analytics.events.clear();
    // The disabled case is driven by this stored setting rather than by locate.
    defaults.setValue(QStringLiteral("KestrinComputerUseDisabled"), c.plugin == Plugin::disabled);
    const bool installed = c.plugin != Plugin::absent, running = c.appRunning;
    computerUse.locate = [installed](const QString&) -> std::optional<ComputerUsePluginPaths> {
      if (!installed) return std::nullopt;
      return ComputerUsePluginPaths{"1", "/opt/cu", "/opt/cu/bin/mcp", "/opt/cu/SKILL.md"};
    };
    computerUse.isAppRunning = [running] { return running; };
    make();
    type("click the share button");
    ASSERT_TRUE(waitForRunEnd()) << c.name;

    if (c.toast) {
      EXPECT_EQ(hud.shown, (std::vector<std::pair<QString, double>>{
                               {QStringLiteral("Computer Use off - Codex app is not running"), 1.5}}))
          << c.name;
    } else {
      EXPECT_TRUE(hud.shown.empty()) << c.name;
    }
    const auto turns = peer->sent("turn/start");
    ASSERT_EQ(turns.size(), 1u) << c.name;
    const json& input = turns[0]["params"]["input"];
    // The prompt text must match the builder's output for the same computer-use flag, so the two
    // can only differ in that flag.
    EXPECT_EQ(input[0]["text"],
              CodexPromptBuilder::desktopActionPrompt(QStringLiteral("click the share button"), c.computerUse).toStdString())
        << c.name;
    if (c.computerUse) {
      ASSERT_EQ(input.size(), 2u) << c.name;
      // When computer use is on, a second input item attaches the plug-in's skill file.
      EXPECT_EQ(input[1], (json{{"type", "skill"}, {"name", "computer-use"}, {"path", "/opt/cu/SKILL.md"}})) << c.name;
    } else {
      EXPECT_EQ(input.size(), 1u) << c.name;
    }
    EXPECT_EQ(turns[0]["params"]["sandboxPolicy"], (json{{"type", "readOnly"}})) << c.name;
    std::string label;
    for (const auto& e : analytics.events)
      if (const auto* s = std::get_if<KestrinAnalyticsEvent::TurnStarted>(&e.value())) label = s->sandboxPolicy;
    EXPECT_EQ(label, c.computerUse ? "desktopActionComputerUse" : "desktopAction") << c.name;
    manager.reset();
    drainEvents();
  }
}

// Records each question routed to the screen and returns a fixed successful result, so the test
// can tell the screen route from an agent turn.
Task<WorkspaceCommandResult> screenOverride(std::shared_ptr<std::vector<QString>> asked, QString text) {
  asked->push_back(text);
  co_return WorkspaceCommandResult{QStringLiteral("looked at the screen"), Status::succeeded};
}

// A question about "this": the selected text when there is a usable one, else the screen.
TEST_F(CompanionTranscriptTest, SelectionQuestionOrScreenTable) {
  struct Case {
    const char* name;
    std::optional<QString> selected;
    bool asksAboutSelection;
  };
  // Rows probe the 8000-character limit. 8000 characters still ask about the selection, while 8001
  // characters, whitespace only, or no selection fall back to the screen override.
  const Case cases[] = {
      {"a selection", QStringLiteral("int main() { return 0; }"), true},
      {"a selection at the limit", QString(8000, QLatin1Char('x')), true},
      {"a selection beyond the limit", QString(8001, QLatin1Char('x')), false},
      {"a blank selection", QStringLiteral("  \n "), false},
      {"no selection", std::nullopt, false},
  };
  for (const Case& c : cases) {
    peer = std::make_shared<FakeAgentPeer>();
    transportFactory = peer->factory();
    auto asked = std::make_shared<std::vector<QString>>();
    const std::optional<QString> selected = c.selected;
    adjust = [this, selected, asked](CompanionManager::Collaborators& collaborators) {
      collaborators.agentTools = tools();
      collaborators.requests.askSelectionProvider = [selected] {
        AskSelection selection;
        // The selection range covers the whole text, from 0 to its length.
        if (selected) selection.snapshot = DictationSelectionSnapshot{*selected, {0, selected->size()}};
        selection.appName = QStringLiteral("Editor");
        return selection;
      };
      // The override replaces the screen request, so fallback cases record the question here and
      // send no turn.
      collaborators.requests.screenRequestOverride = [asked](QString text, std::stop_token) {
        return screenOverride(asked, std::move(text));
      };
    };
    make();
    type("explain this");
    ASSERT_TRUE(waitForRunEnd()) << c.name;
    const auto turns = peer->sent("turn/start");
    if (c.asksAboutSelection) {
      ASSERT_EQ(turns.size(), 1u) << c.name;
      EXPECT_TRUE(asked->empty()) << c.name;
      EXPECT_EQ(turns[0]["params"]["input"][0]["text"],
                CodexPromptBuilder::selectionQuestionPrompt(QStringLiteral("explain this"), *c.selected,
                                                            QStringLiteral("Editor"))
                    .toStdString())
          << c.name;
      EXPECT_EQ(turns[0]["params"]["sandboxPolicy"], (json{{"type", "readOnly"}})) << c.name;
    } else {
      EXPECT_TRUE(turns.empty()) << c.name;
      EXPECT_EQ(*asked, (std::vector<QString>{QStringLiteral("explain this")})) << c.name;
    }
    manager.reset();
    drainEvents();
  }
}

// A screen source whose JPEG capture returns fixed image bytes, while its PNG capture is empty.
class OneScreen final : public CursorScreenCapturing {
 public:
  Task<Capture> captureCursorScreenAsPNG(int, std::stop_token) override { co_return Capture{}; }
  Task<JpegCapture> captureCursorScreenAsJPEG(std::stop_token) override {
    CompanionScreenCapture capture;
    capture.imageData = QByteArray("\xFF\xD8\xFF jpeg");
    co_return JpegCapture{capture, {}};
  }
};

// The screen question captures from screen and writes its image into images.
class CompanionScreenQuestionTest : public CompanionTranscriptTest {
 protected:
  // Captures by reference, so screen and images must outlive the manager that make() builds. The
  // image path lies inside images, so the tests can check the file appears and is removed.
  void captureInto(OneScreen& screen, QTemporaryDir& images) {
    adjust = [this, &screen, &images](CompanionManager::Collaborators& c) {
      c.agentTools = tools();
      c.requests.screenCapture = &screen;
      c.requests.makeTemporaryImagePath = [&images] { return images.filePath(QStringLiteral("kestrin-screen-t.jpg")); };
    };
  }
};

TEST_F(CompanionScreenQuestionTest, ScreenQuestionAttachesTheImageAndRemovesItAfterTheTurn) {
  OneScreen screen;
  QTemporaryDir images;
  captureInto(screen, images);
  peer->turns.push_back({{"a terminal"}, {}, true});
  make();
  type("what is on my screen");
  ASSERT_TRUE(waitForLiveTurn());
  const auto turns = peer->sent("turn/start");
  ASSERT_EQ(turns.size(), 1u);
  const json& input = turns[0]["params"]["input"];
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input[0]["text"], "what is on my screen");
  // The captured image is attached as a local image after the question text.
  EXPECT_EQ(input[1], (json{{"type", "localImage"}, {"path", images.filePath("kestrin-screen-t.jpg").toStdString()}}));
  EXPECT_TRUE(QFile::exists(images.filePath(QStringLiteral("kestrin-screen-t.jpg"))));
  peer->endHeldTurn();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("a terminal"));
  // Once the turn has ended, the image file is deleted and the folder is left empty.
  EXPECT_TRUE(QDir(images.path()).isEmpty());
}

TEST_F(CompanionScreenQuestionTest, ScreenImageIsRemovedWhenTheRequestIsReplaced) {
  OneScreen screen;
  QTemporaryDir images;
  captureInto(screen, images);
  peer->turns.push_back({{"never"}, {}, true});
  make();
  type("what is on my screen");
  ASSERT_TRUE(waitForLiveTurn());
  manager->startNewChatSession();
  // Replacing the request with a new chat must also delete the image, even though the held turn
  // never ended.
  ASSERT_TRUE(runUntil([&] { return QDir(images.path()).isEmpty(); }));
}

}  // namespace
}  // namespace kestrin::test
