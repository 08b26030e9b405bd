// Start, the permission poll, stop, and the coordinator's small shared operations.

#include <QDir>
#include <QFile>

#include "core/CompanionManagerFixture.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin::test {
namespace {

using CompanionLifecycleTest = CompanionManagerFixture;

// Keeps only lines carrying the key emoji, so other printed output cannot disturb the comparisons.
std::vector<std::string> permissionLines(const std::vector<std::string>& printed) {
  std::vector<std::string> out;
  for (const auto& line : printed) {
    if (line.find("🔑") != std::string::npos) out.push_back(line);
  }
  return out;
}

// Each tick sets the fake permissions and the content default, advances the clock 1500 ms, and
// expects at most one permission line. It then checks the monitor and the screen-content flag.
TEST_F(CompanionLifecycleTest, PollPrintsOnlyChangesAndFollowsAccessibility) {
  struct Tick {
    bool accessibility, screen, microphone, contentDefault;
    std::optional<std::string> line;  // printed by this tick
    bool monitorRunning;
    bool screenContent;
  };
  // Shared prefix of every poll line. Each expected line appends the four values in a fixed order.
  const std::string all = "🔑 Permissions - accessibility: ";
  // Tick 1 grants accessibility, which prints and starts the monitor. Tick 2 changes nothing and
  // prints nothing. Ticks 3 and 4 each print one change. Tick 7 revokes accessibility, which
  // prints and stops the monitor, and tick 8 grants it again and restarts it.
  const Tick ticks[] = {
      {true, false, false, false, all + "true, screen: false, mic: false, screenContent: false", true, false},
      {true, false, false, false, std::nullopt, true, false},
      {true, true, false, false, all + "true, screen: true, mic: false, screenContent: false", true, false},
      {true, true, true, false, all + "true, screen: true, mic: true, screenContent: false", true, false},
      // The content flag alone prints nothing, and once set it stays set.
      {true, true, true, true, std::nullopt, true, true},
      {true, true, true, false, std::nullopt, true, true},
      {false, true, true, false, all + "false, screen: true, mic: true, screenContent: true", false, true},
      {true, true, true, false, all + "true, screen: true, mic: true, screenContent: true", true, true},
  };
  make();
  manager->start();
  drainEvents();
  // Start prints one line with every value false. The monitor stays off because accessibility is
  // not granted.
  ASSERT_EQ(permissionLines(printed),
            std::vector<std::string>{"🔑 Kestrin start - accessibility: false, screen: false, mic: false, screenContent: false"});
  EXPECT_FALSE(monitor.running);
  // Missing names come in this order: Microphone, Accessibility, Screen Recording, Screen Content.
  // After the ticks grant all four, the list is empty.
  EXPECT_EQ(manager->missingPermissionNames(),
            (QStringList{"Microphone", "Accessibility", "Screen Recording", "Screen Content"}));

  int step = 0;
  for (const Tick& t : ticks) {
    printed.clear();
    permissions.accessibility = t.accessibility;
    permissions.screenRecording = t.screen;
    permissions.microphone = t.microphone;
    defaults.setBool(SettingsKeys::screenContentPermission.key(), t.contentDefault);
    advance(1500);
    const auto lines = permissionLines(printed);
    if (t.line) {
      EXPECT_EQ(lines, std::vector<std::string>{*t.line}) << "tick " << step;
    } else {
      EXPECT_TRUE(lines.empty()) << "tick " << step;
    }
    EXPECT_EQ(monitor.running, t.monitorRunning) << "tick " << step;
    EXPECT_EQ(manager->hasScreenContentPermission(), t.screenContent) << "tick " << step;
    ++step;
  }
  EXPECT_TRUE(manager->allPermissionsGranted());
  EXPECT_TRUE(manager->missingPermissionNames().isEmpty());
  manager->stop();
}

// Two polls with screen recording granted write the confirmation setting only once, as the writes
// counter shows.
TEST_F(CompanionLifecycleTest, ScreenRecordingConfirmationIsWrittenOnce) {
  permissions.screenRecording = true;
  make();
  manager->start();
  drainEvents();
  advance(1500);
  advance(1500);
  const QString key = SettingsKeys::screenRecordingConfirmed.key();
  EXPECT_TRUE(defaults.boolValue(key));
  EXPECT_EQ(defaults.writes[key], 1);
  manager->stop();
}

// Two requests made while the probe is held lead to a single probe call, and the requesting flag
// stays set until release. A capture with a non-zero size grants the flag, stores it in the
// defaults and prints the size.
TEST_F(CompanionLifecycleTest, ScreenContentProbeGrantsAndRemembers) {
  make();
  permissions.holdProbe = true;
  manager->requestScreenContentPermission();
  manager->requestScreenContentPermission();
  drainEvents();
  EXPECT_TRUE(manager->isRequestingScreenContent());
  permissions.releaseProbe();
  drainEvents();
  EXPECT_EQ(permissions.probeCalls, 1);
  EXPECT_TRUE(manager->hasScreenContentPermission());
  EXPECT_TRUE(defaults.boolValue(SettingsKeys::screenContentPermission.key()));
  EXPECT_EQ(printed.back(), "🔑 Screen content capture result - width: 320, height: 240, didCapture: true");
  EXPECT_FALSE(manager->isRequestingScreenContent());
}

// A failed probe prints a warning with its message. A successful probe with zero width is reported
// as not captured. Neither case sets the flag or leaves a request running; the probe is set before
// each fresh make.
TEST_F(CompanionLifecycleTest, FailedOrEmptyProbeLeavesTheFlag) {
  struct Case {
    ScreenContentProbeResult probe;
    std::string line;
  };
  const Case cases[] = {
      {{false, 0, 0, QStringLiteral("cannot open display")}, "⚠️ Screen content permission request failed: cannot open display"},
      {{true, 0, 240, {}}, "🔑 Screen content capture result - width: 0, height: 240, didCapture: false"},
  };
  for (const Case& c : cases) {
    permissions.probe = c.probe;
    make();
    manager->requestScreenContentPermission();
    drainEvents();
    EXPECT_FALSE(manager->hasScreenContentPermission());
    EXPECT_FALSE(manager->isRequestingScreenContent());
    EXPECT_EQ(printed.back(), c.line);
  }
}

// One stop ends everything. The monitor halts, the recorder is cancelled once with its draft kept,
// and the overlay hides. The runner sees stop, the waiting approval gets cancel, and no turn stays
// active.
TEST_F(CompanionLifecycleTest, StopEndsEverythingExactlyOnce) {
  permissions.accessibility = true;
  make();
  manager->start();
  drainEvents();
  ASSERT_TRUE(monitor.running);
  press();
  ControlledRunner runner = startControlledRequest();
  progress(CodexAppServerTurnProgress::TurnStarted{"thread-1", "turn-1"});
  auto answers = ask(approval("Run command?", "ls"));
  const int readsBefore = permissions.accessibilityReads;

  manager->stop();
  drainEvents();

  EXPECT_FALSE(monitor.running);
  EXPECT_EQ(recorder.cancelCalls, 1);
  EXPECT_TRUE(recorder.lastPreserveDraftText);
  EXPECT_FALSE(overlay.visible);
  EXPECT_FALSE(manager->isOverlayVisible());
  EXPECT_TRUE(*runner.sawStop);
  EXPECT_EQ(*answers, std::vector<CodexAppServerApprovalDecision>{CodexAppServerApprovalDecision::cancel});
  EXPECT_FALSE(manager->hasActiveTurn());
  EXPECT_FALSE(manager->isAssistantTurnActive());
  const auto statusAfterStop = manager->runStatus();

  // Nothing fires any more: no poll, no timer, no late result, no second answer.
  runner.result.send({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  // Ten seconds of fake time would cover further polls, yet the accessibility read count and the
  // status stay where stop left them.
  advance(10000);
  EXPECT_EQ(permissions.accessibilityReads, readsBefore);
  EXPECT_EQ(manager->runStatus(), statusAfterStop);
  EXPECT_EQ(answers->size(), 1u);
  // Recorder flags arriving after stop leave the voice state idle. A shortcut press no longer
  // shows the overlay, so showCalls stays at the single show from before stop.
  recorder.setFlags(true, false, false);
  drainEvents();
  EXPECT_EQ(manager->voiceState(), CompanionVoiceState::idle);
  monitor.send(ZindoPushToTalkShortcut::ShortcutKind::command, ZindoPushToTalkShortcut::ShortcutTransition::pressed);
  drainEvents();
  EXPECT_EQ(overlay.showCalls, 1);

  manager->stop();  // a second stop answers nothing twice
  drainEvents();
  EXPECT_EQ(answers->size(), 1u);
}

// The stored folder is trimmed before use. Unset, blank, a plain file, or a missing path each fall
// back to the home directory, while a padded existing directory is used in its trimmed form.
TEST_F(CompanionLifecycleTest, WorkingFolderFallsBackToHome) {
  make();
  QFile file(temp.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    std::optional<QString> stored;
    QString expected;
  };
  const Case cases[] = {
      {std::nullopt, QDir::homePath()},
      {QStringLiteral("   "), QDir::homePath()},
      {file.fileName(), QDir::homePath()},
      {temp.filePath(QStringLiteral("missing")), QDir::homePath()},
      {QStringLiteral("  ") + temp.path() + QStringLiteral("\n"), temp.path()},
  };
  for (const Case& c : cases) {
    workspace->setSelectedWorkspacePath(c.stored);
    EXPECT_EQ(manager->codexAppServerWorkingDirectory(), c.expected) << c.stored.value_or("(none)").toStdString();
  }
}

// Revealing with no reveal closure still creates the memory folder, and clearing removes the
// stored profile.
TEST_F(CompanionLifecycleTest, MemoryFolderRevealAndClear) {
  make();
  // No reveal closure: the folder is still made.
  manager->revealMemoryInFinder();
  EXPECT_TRUE(QDir(memoryStore->rootDirectory()).exists());
  ASSERT_TRUE(memoryStore->writeProfile(QStringLiteral("Prefers short answers.")).ok());
  manager->clearMemory();
  EXPECT_FALSE(memoryStore->loadProfile().has_value());

  // A failure is a debug line, never an interruption.
  memoryStore = std::make_unique<KestrinMemoryStore>(temp.filePath(QStringLiteral("notes")));
  make();
  manager->clearMemory();
  EXPECT_TRUE(manager->debugLog().lines().back().startsWith(QStringLiteral("Memory could not be cleared: ")));
}

// A whitespace-only append reads back as the single line "(empty)". After forty appends there are
// exactly forty lines, oldest first and trimmed, so that reading is not among them.
TEST(CompanionDebugLogTest, KeepsTheNewestTrimmedLines) {
  CompanionDebugLog log;
  log.append(QStringLiteral("   \n"));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("(empty)")});
  for (int i = 1; i <= 40; ++i) log.append(QStringLiteral("  line %1 ").arg(i));
  EXPECT_EQ(log.lines().size(), 40);
  EXPECT_EQ(log.lines().front(), QStringLiteral("line 1"));
  EXPECT_EQ(log.lines().back(), QStringLiteral("line 40"));
}

// 240 characters pass unchanged, and a 241st cuts the line to 240 plus "...". Newlines collapse to
// single spaces and the ends are trimmed.
TEST(CompanionDebugLogTest, ConciseLineCutsAt240Characters) {
  const QString exact(240, QLatin1Char('a'));
  EXPECT_EQ(CompanionDebugLog::conciseLine(exact), exact);
  EXPECT_EQ(CompanionDebugLog::conciseLine(exact + QStringLiteral("b")), exact + QStringLiteral("..."));
  EXPECT_EQ(CompanionDebugLog::conciseLine(QStringLiteral("\n first\nsecond \n")), QStringLiteral("first second"));
  // Characters, not UTF-16 units: 240 emoji stay whole.
  QString faces;
  // Each emoji is two UTF-16 units, so 240 of them are 480 units. They still pass whole because
  // the limit counts characters.
  for (int i = 0; i < 240; ++i) faces += QStringLiteral("😀");
  EXPECT_EQ(CompanionDebugLog::conciseLine(faces), faces);
}

// Each begin makes the new id current. Finishing a stale id returns false; finishing the current
// id returns true and clears it, and finishing it again returns false.
TEST(CompanionResponseTaskTrackerTest, OnlyTheCurrentRequestFinishes) {
  CompanionResponseTaskTracker tracker;
  const QUuid first = tracker.begin();
  const QUuid second = tracker.begin();
  EXPECT_FALSE(tracker.finishIfCurrent(first));
  EXPECT_EQ(tracker.currentTaskID(), second);
  EXPECT_TRUE(tracker.finishIfCurrent(second));
  EXPECT_FALSE(tracker.currentTaskID().has_value());
  EXPECT_FALSE(tracker.finishIfCurrent(second));
}

}  // namespace
}  // namespace kestrin::test

namespace kestrin::test {
namespace {

// permissionsChanged fires only when a poll sees a change: zero signals after an unchanged poll,
// one after the microphone is granted. The same state is readable through the QObject property
// names.
TEST_F(CompanionLifecycleTest, PublishedPropertiesAreReadableAndAnnounced) {
  make();
  int permissionSignals = 0;
  QObject::connect(manager.get(), &CompanionManager::permissionsChanged, [&permissionSignals] { ++permissionSignals; });
  manager->start();
  drainEvents();
  advance(1500);
  EXPECT_EQ(permissionSignals, 0) << "nothing changed, nothing to redraw";
  permissions.microphone = true;
  advance(1500);
  EXPECT_EQ(permissionSignals, 1);
  EXPECT_TRUE(manager->property("hasMicrophonePermission").toBool());

  ControlledRunner runner = startControlledRequest();
  auto answers = ask(approval("Run command?", "ls"));
  EXPECT_EQ(manager->property("pendingApprovalTitle").toString(), QStringLiteral("Run command?"));
  EXPECT_EQ(manager->property("runStatus").value<KestrinRunStatus>(),
            KestrinRunStatus::needsApproval(QStringLiteral("Run command?")));
  EXPECT_TRUE(manager->property("isAssistantTurnActive").toBool());
  manager->acceptPendingApproval();
  progress(CodexAppServerTurnProgress::AgentMessageDelta{"Hi"});
  // After the accept, one message delta gives the conversation exactly one entry.
  EXPECT_EQ(manager->property("conversation").value<ConversationLog>().entries().size(), 1u);
  manager->stop();
}

}  // namespace
}  // namespace kestrin::test

#include <nlohmann/json.hpp>

#include "agent_client/turns/CodexAppServerExecutor.h"
#include "support/CodexAppServerMemoryTransport.h"

namespace kestrin::test {
namespace {

// Every connection attempt gets the same in-memory connection, whatever the stop token.
Task<CodexAppServerSessionStore::Transport> connectTo(std::shared_ptr<CodexAppServerMemoryTransport> connection,
                                                      std::stop_token) {
  co_return connection;
}

// An agent in memory that completes the handshake and starts every turn, then neither ends the
// turn nor answers an interrupt. It outlives the coordinator, as a real child would.
struct EndlessAgent {
  std::shared_ptr<CodexAppServerMemoryTransport> connection;
  // Held in a shared_ptr so the send callback and the test read one counter.
  std::shared_ptr<int> interrupts = std::make_shared<int>(0);

  explicit EndlessAgent(Clock& clock) : connection(std::make_shared<CodexAppServerMemoryTransport>(&clock)) {
    using nlohmann::json;
    CodexAppServerMemoryTransport* raw = connection.get();
    // Captures the raw pointer, so the callback stored in the connection holds no owning reference
    // to it.
    connection->onSend([raw, interrupts = interrupts](const std::string& line) {
      const json m = json::parse(line);
      const std::string method = m.value("method", "");
      // Only initialize, thread/start and turn/start get a reply. turn/interrupt is counted and
      // never answered, so an interrupted turn can only end once the connection is terminated.
      if (method == "initialize") raw->pushLine(json{{"id", m["id"]}, {"result", json::object()}}.dump());
      if (method == "thread/start")
        raw->pushLine(json{{"id", m["id"]}, {"result", {{"thread", {{"id", "thr_1"}}}}}}.dump());
      if (method == "turn/start")
        raw->pushLine(
            json{{"method", "turn/started"}, {"params", {{"threadId", "thr_1"}, {"turn", {{"id", "t1"}}}}}}.dump());
      *interrupts += method == "turn/interrupt";
    });
  }
  CodexAppServerSessionStore::TransportFactory factory() const {
    return [connection = connection](std::stop_token token) { return connectTo(connection, token); };
  }
};

// Runs one turn on the shared executor. The result goes into the shared optional so the test can
// read it after the runner has finished.
Task<WorkspaceCommandResult> runTurnOn(CodexAppServerExecutor* executor, std::string cwd,
                                       std::shared_ptr<std::optional<WorkspaceCommandResult>> out,
                                       std::stop_token token) {
  CodexAppServerTurnRequest request;
  request.prompt = "do it";
  request.cwd = std::move(cwd);
  WorkspaceCommandResult result = co_await executor->runTurn(request, token);
  *out = result;
  co_return result;
}

class CompanionTimingTest : public CompanionManagerFixture {
 protected:
  // Builds the manager with the given timing, the fake permissions and clock, a no-op history
  // recorder and the endless agent's transport.
  CompanionManager& makeWith(CompanionManager::Timing timing) {
    CompanionManager::Collaborators c = baseCollaborators();
    c.permissions = &permissions;
    c.clock = &clock;
    c.historyRecorder = [](const QString&, const QString&) {};
    c.codexAppServerTransportFactory = agent.factory();
    manager = std::make_unique<CompanionManager>(std::move(c), timing);
    return *manager;
  }
  // Starts a request whose runner runs one agent turn on the shared executor.
  std::shared_ptr<std::optional<WorkspaceCommandResult>> startAgentTurn() {
    auto out = std::make_shared<std::optional<WorkspaceCommandResult>>();
    CodexAppServerExecutor* executor = &manager->sharedCodexAppServerExecutor();
    const std::string cwd = temp.path().toStdString();
    manager->startResponseTask([executor, cwd, out](std::stop_token token) { return runTurnOn(executor, cwd, out, token); });
    drainEvents();
    return out;
  }

  EndlessAgent agent{clock};
};

// Each interval is distinct, so each concern proves it uses its own. The poll reads accessibility
// once after 500 ms, and the watchdog returns the status to idle after 700 ms. A finished run
// clears after 900 ms. At 1100 ms the agent is interrupted without being terminated, and 1300 ms
// later it is terminated and the turn fails.
TEST_F(CompanionTimingTest, EveryTimingReachesItsConcern) {
  CompanionManager::Timing timing;
  timing.permissionPollInterval = std::chrono::milliseconds(500);
  timing.transcribingWatchdog = std::chrono::milliseconds(700);
  timing.finishedToIdle = std::chrono::milliseconds(900);
  timing.agentTurnTimeout = std::chrono::milliseconds(1100);
  timing.agentInterruptGrace = std::chrono::milliseconds(1300);
  makeWith(timing).start();
  drainEvents();

  const int reads = permissions.accessibilityReads;
  advance(500);
  EXPECT_EQ(permissions.accessibilityReads, reads + 1) << "the poll interval";

  release();
  advance(700);
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::idle()) << "the transcribing watchdog";

  runToEnd({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  advance(900);
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::idle()) << "the finished run's time on screen";

  auto turn = startAgentTurn();
  advance(1100);
  EXPECT_EQ(*agent.interrupts, 1) << "the agent's turn time-out";
  EXPECT_EQ(agent.connection->terminateCount(), 0);
  advance(1300);
  EXPECT_EQ(agent.connection->terminateCount(), 1) << "the interrupt grace";
  ASSERT_TRUE(turn->has_value());
  EXPECT_EQ((*turn)->status, WorkspaceCommandResultStatus::failed);
  manager->stop();
}

TEST_F(CompanionTimingTest, StoppedAndGoneWhileTheTurnUnwinds) {
  // Quitting: stop, then the coordinator goes while the cancelled turn still waits inside the
  // executor. The executor stays until the turn has ended.
  makeWith({}).start();
  drainEvents();
  auto turn = startAgentTurn();
  // The agent has by now received exactly the handshake and the turn start, so the turn is running
  // when stop arrives.
  ASSERT_EQ(agent.connection->sentLines().size(), 4u) << "initialize, initialized, thread/start, turn/start";
  manager->stop();
  manager.reset();
  // Advances up to twenty seconds in one-second steps until the unwinding turn records a result.
  // That result must be cancelled, not failed.
  for (int i = 0; i < 20 && !turn->has_value(); ++i) advance(1000);
  ASSERT_TRUE(turn->has_value());
  EXPECT_EQ((*turn)->status, WorkspaceCommandResultStatus::cancelled);
}

}  // namespace
}  // namespace kestrin::test
