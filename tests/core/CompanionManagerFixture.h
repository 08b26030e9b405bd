/*
 * Builds a CompanionManager test fixture from fakes, a write-counting defaults store, a temporary
 * memory directory and a manual clock. It also offers helpers that feed the coordinator shortcut
 * transitions, response tasks, approval requests and turn progress. SetUp sends console lines into
 * `printed` and creates the stores; make() then assembles the collaborators, replaces any earlier
 * coordinator and records every later runStatusChanged in `statuses`. Every driving helper drains
 * the event loop after acting, so a test can check state right after the call. TearDown destroys
 * the coordinator first, then drains events, destroys spawned tasks and restores the previous
 * console sink.
 */
#pragma once
// A coordinator wired to fakes and a manual clock, with helpers that drive it the way the
// shortcut monitor, the agent and the island do.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator/CompanionManager.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "fakes/platform/FakePermissionChecker.h"
#include "fakes/voice/FakeAudioFeedback.h"
#include "fakes/voice/FakeDictationHUD.h"
#include "voice/cues/SpeechOutputing.h"
#include "fakes/voice/FakeDictationManager.h"
#include "fakes/core/FakeOverlayWindowManager.h"
#include "fakes/core/RecordingAnalytics.h"
#include "fakes/voice/FakeShortcutMonitor.h"
#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"
#include "support/ManualClock.h"
#include "support/OneShot.h"
#include "support/Spawn.h"
#include "support/EventLoop.h"

namespace kestrin::test {

// Counts writes, so a test can tell a value that was written again from one left alone.
class CountingDefaultsStore final : public DefaultsStore {
 public:
  QVariant value(const QString& key) const override { return inner.value(key); }
  void setValue(const QString& key, const QVariant& v) override {
    // The count rises before the write is forwarded, so writing a value identical to the stored
    // one still counts; remove and registerDefaults are never counted.
    ++writes[key];
    inner.setValue(key, v);
  }
  void remove(const QString& key) override { inner.remove(key); }
  bool contains(const QString& key) const override { return inner.contains(key); }
  void registerDefaults(const QVariantMap& defaults) override { inner.registerDefaults(defaults); }

  // Holds the real values; `writes` maps each key to its number of setValue calls.
  MemoryDefaultsStore inner;
  std::map<QString, int> writes;
};

// A runner whose result the test hands over later; records whether it saw its stop request.
struct ControlledRunner {
  OneShotSender<WorkspaceCommandResult> result;
  // Shared between the runner handed to the test and the coroutine the coordinator owns, so either
  // side can outlive the other.
  std::shared_ptr<bool> sawStop = std::make_shared<bool>(false);
};

inline Task<WorkspaceCommandResult> awaitControlledResult(OneShotReceiver<WorkspaceCommandResult> receiver,
                                                          std::shared_ptr<bool> sawStop, std::stop_token token) {
  const std::optional<WorkspaceCommandResult> result = co_await receiver.wait(token);
  // An empty result is taken as the stop request having ended the wait before the test sent
  // anything.
  if (!result) {
    *sawStop = true;
    // Ends the task with a cancelled status instead of throwing, so the coordinator sees a normal
    // cancelled finish.
    co_return WorkspaceCommandResult{QStringLiteral("Cancelled."), WorkspaceCommandResultStatus::cancelled};
  }
  co_return *result;
}

inline Task<void> askForApproval(CompanionManager* manager, CodexAppServerApprovalRequest request,
                                 std::shared_ptr<std::vector<CodexAppServerApprovalDecision>> answers) {
  // The decision is pushed only once the coordinator answers, so an empty `answers` vector means
  // the request is still pending.
  const CodexAppServerApprovalDecision decision = co_await manager->requestCodexAppServerApproval(request);
  answers->push_back(decision);
}

inline CodexAppServerApprovalRequest approval(std::string title, std::string detail,
                                              CodexAppServerApprovalRequest::Kind kind =
                                                  CodexAppServerApprovalRequest::Kind::commandExecution) {
  CodexAppServerApprovalRequest request;
  request.kind = kind;
  request.title = std::move(title);
  request.detail = std::move(detail);
  return request;
}

class RecordingSpeech final : public SpeechOutputing {
 public:
  std::vector<QString> spoken;
  int stops = 0;
  void speak(const QString& text) override { spoken.push_back(text); }
  void stopSpeaking() override { ++stops; }
};

// Unit tests never start a real agent: a coordinator given no agent fails to reach one.
inline Task<CodexAppServerSessionStore::Transport> noAgent(std::stop_token) {
  // The co_return makes this a coroutine, so the failure is raised inside the task body rather
  // than at the call.
  throw std::runtime_error("no agent in this test");
  co_return nullptr;
}

class CompanionManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old sink is kept so TearDown can put it back; until then every console line lands in
    // `printed`.
    previousSink = ConsoleLine::setSink([this](const std::string& line) { printed.push_back(line); });
    // ASSERT in SetUp stops the test here if the temporary directory could not be made.
    ASSERT_TRUE(temp.isValid());
    // Placing the memory store under the temporary directory gives each test a fresh, empty
    // location.
    memoryStore = std::make_unique<KestrinMemoryStore>(temp.filePath(QStringLiteral("Kestrin/memory")));
    // The workspace store reads and writes through the counting store, so its writes show up in
    // `defaults.writes`.
    workspace = std::make_unique<WorkspaceSettingsStore>(defaults);
  }

  void TearDown() override {
    // The coordinator goes first so anything it queues while shutting down runs in the drain
    // below, while the fakes it points at still exist.
    manager.reset();
    drainEvents();
    // Tasks started with spawn(), such as those from ask(), are destroyed here even if still
    // waiting.
    destroyAllSpawned();
    ConsoleLine::setSink(previousSink);
  }

  // The stores and voice/interface fakes every coordinator under test shares.
  CompanionManager::Collaborators baseCollaborators() {
    CompanionManager::Collaborators c;
    c.defaults = &defaults;
    c.workspaceSettingsStore = workspace.get();
    c.memoryStore = memoryStore.get();
    c.recorder = &recorder;
    c.shortcutMonitor = &monitor;
    c.overlayWindowManager = &overlay;
    c.audioFeedback = &feedback;
    c.speechOutput = &speech;
    c.requests.hud = &hud;
    return c;
  }

  CompanionManager& make(std::function<bool()> approvalMemoryEnabled = {}) {
    CompanionManager::Collaborators c = baseCollaborators();
    c.permissions = &permissions;
    c.analytics = &analytics;
    c.clock = &clock;
    // Both lambdas read fixture state at call time, so a test may flip `historyOn` after make().
    c.historyEnabled = [this] { return historyOn; };
    c.historyRecorder = [this](const QString& role, const QString& text) { history.emplace_back(role, text); };
    c.approvalMemoryEnabled = std::move(approvalMemoryEnabled);
    // With no factory set by the test, the coordinator gets noAgent and any attempt to reach an
    // agent fails.
    c.codexAppServerTransportFactory = transportFactory ? transportFactory : noAgent;
    // Runs last so a test can override anything set above.
    if (adjust) adjust(c);
    manager = std::make_unique<CompanionManager>(std::move(c));
    // Connected after construction, so statuses emitted inside the constructor are not recorded.
    QObject::connect(manager.get(), &CompanionManager::runStatusChanged,
                     [this](const KestrinRunStatus& s) { statuses.push_back(s); });
    return *manager;
  }

  void advance(int ms) {
    // Moving the clock then draining lets every timer that became due fire before the helper
    // returns.
    clock.advance(std::chrono::milliseconds(ms));
    drainEvents();
  }

  void command(ZindoPushToTalkShortcut::ShortcutTransition t) {
    monitor.send(ZindoPushToTalkShortcut::ShortcutKind::command, t);
    drainEvents();
  }
  void press() { command(ZindoPushToTalkShortcut::ShortcutTransition::pressed); }
  void release() { command(ZindoPushToTalkShortcut::ShortcutTransition::released); }

  // Starts a request whose result the test sends later.
  ControlledRunner startControlledRequest() {
    auto channel = makeOneShot<WorkspaceCommandResult>();
    OneShotReceiver<WorkspaceCommandResult> receiver = channel.second;
    // `channel.first` is the sending end the test keeps; `channel.second` is the receiving end the
    // task waits on.
    ControlledRunner runner{channel.first};
    auto sawStop = runner.sawStop;
    // Each call of this factory builds a new coroutine that waits on the same receiver.
    manager->startResponseTask([receiver, sawStop](std::stop_token token) {
      return awaitControlledResult(receiver, sawStop, token);
    });
    // Draining here lets the task start and reach its wait before the test gets the runner.
    drainEvents();
    return runner;
  }

  void runToEnd(WorkspaceCommandResult result) {
    ControlledRunner runner = startControlledRequest();
    // Sending after the start means the result travels through the already waiting task, as a real
    // run would.
    runner.result.send(std::move(result));
    drainEvents();
  }

  std::shared_ptr<std::vector<CodexAppServerApprovalDecision>> ask(CodexAppServerApprovalRequest request) {
    auto answers = std::make_shared<std::vector<CodexAppServerApprovalDecision>>();
    // Spawned detached; a request the coordinator never answers stays pending until TearDown
    // destroys it.
    spawn(askForApproval(manager.get(), std::move(request), answers));
    drainEvents();
    return answers;
  }

  void progress(CodexAppServerTurnProgress p) {
    manager->handleCodexAppServerProgress(std::move(p));
    drainEvents();
  }

  // Declared before the stores, so the directory outlives the memory store that lives inside it.
  QTemporaryDir temp;
  CountingDefaultsStore defaults;
  std::unique_ptr<KestrinMemoryStore> memoryStore;
  std::unique_ptr<WorkspaceSettingsStore> workspace;
  FakeDictationManager recorder;
  FakeShortcutMonitor monitor;
  FakeOverlayWindowManager overlay;
  FakeAudioFeedback feedback;
  FakeDictationHUD hud;
  RecordingSpeech speech;
  // Last changes to the collaborators before the coordinator is made.
  std::function<void(CompanionManager::Collaborators&)> adjust;
  FakePermissionChecker permissions;
  RecordingAnalytics analytics;
  ManualClock clock;
  bool historyOn = true;
  std::vector<std::pair<QString, QString>> history;
  std::vector<std::string> printed;
  std::vector<KestrinRunStatus> statuses;
  CodexAppServerSessionStore::TransportFactory transportFactory;  // none: the coordinator's default
  // Declared after the fakes it points at, so it would be destroyed before them even without
  // TearDown.
  std::unique_ptr<CompanionManager> manager;
  ConsoleLine::Sink previousSink;
};

}  // namespace kestrin::test
