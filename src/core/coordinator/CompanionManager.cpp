/*
 * The coordinator's implementation: the constructor builds each concern in member order and gives
 * it hook lambdas that report back into this object, while the agent's handlers hold the
 * coordinator only through a QPointer, so they can outlive it. start subscribes to the recorder
 * and the shortcut monitor with queued connections, and stop tears that down again along with the
 * requests, timers and permission polling. The published state lives in a few plain fields and is
 * announced through signals. The system dictation and approval sections turn controller and broker
 * reports into run-status changes, debug lines and analytics events.
 */
#include "core/coordinator/CompanionManager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "agent_client/session/CodexAppServerSessionLifecycleEvent.h"
#include "agent_client/transport/CodexAppServerTraceEvent.h"
#include "agent_client/session/CodexAppServerTransportFactory.h"
#include "core/requests/CompanionStandardAgentTools.h"
#include "core/stores/ConversationHistoryRecorder.h"
#include "core/stores/KestrinMemoryInstructions.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/coordinator/OverlayWindowManaging.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/ConsoleLine.h"
#include "support/MainThread.h"
#include "support/Text.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitoring.h"
#include "voice/dictation/DictationHUDShowing.h"
#include "voice/dictation/SystemDictationAnalyticsEvent.h"
#include "voice/dictation/SystemDictationControlling.h"
#include "voice/recorder/ZindoDictationManaging.h"

namespace kestrin {

namespace {

// The shared executor's approval handler: the coordinator asks the user; a coordinator that is
// gone answers cancel.
Task<CodexAppServerApprovalDecision> askCoordinator(QPointer<CompanionManager> manager,
                                                    CodexAppServerApprovalRequest request) {
  // A coordinator already destroyed answers cancel without asking; after the await the decision is
  // returned as is, whether or not the coordinator still exists.
  if (!manager) co_return CodexAppServerApprovalDecision::cancel;
  const CodexAppServerApprovalDecision decision = co_await manager->requestCodexAppServerApproval(std::move(request));
  co_return decision;
}

// Fills the Computer Use defaults store only when the caller left it unset, so an explicitly given
// store wins over the coordinator's.
CompanionComputerUse::Options withDefaults(CompanionComputerUse::Options options, DefaultsStore* defaults) {
  if (!options.defaults) options.defaults = defaults;
  return options;
}

}  // namespace

// Delegates with a default Timing, which carries the product's waits from the header.
CompanionManager::CompanionManager(Collaborators collaborators, QObject* parent)
    : CompanionManager(std::move(collaborators), Timing(), parent) {}

// Members are built in declaration order: agentOptions reads tools_ and computerUse_,
// runnerOptions reads computerUse_ and clock_, and requestParts binds *agent_, runners_,
// runStatus_, approvals_ and conversation_ by reference, all declared earlier; moving a
// declaration below its user would hand it an unconstructed object.
CompanionManager::CompanionManager(Collaborators collaborators, Timing timing, QObject* parent)
    : QObject(parent),
      c_(std::move(collaborators)),
      timing_(timing),
      clock_(c_.clock ? *c_.clock : Clock::system()),
      permissions_(c_.permissions, c_.defaults, clock_, {timing.permissionPollInterval}, permissionHooks()),
      runStatus_(c_.audioFeedback, clock_, {timing.transcribingWatchdog, timing.finishedToIdle}, runStatusHooks()),
      approvals_(approvalHooks()),
      computerUse_(std::make_shared<CompanionComputerUse>(withDefaults(c_.computerUse, c_.defaults))),
      tools_(std::make_shared<CompanionAgentTools>(c_.agentTools ? *c_.agentTools
                                                                 : standardCompanionAgentTools(c_.memoryStore))),
      debugLog_(CompanionDebugLog::kDefaultMaxLines),
      agent_(std::make_unique<CodexAppServerConversation>(agentOptions())),
      runners_(*agent_, runnerOptions(), runnerHooks()),
      requests_(requestParts(), requestHooks()),
      shortcuts_(c_.recorder, shortcutHooks()) {
  // The defaults pointer is captured by value, so these fallbacks read the store on each call and
  // not this object.
  DefaultsStore* defaults = c_.defaults;
  // History is off unless a defaults store exists and persistentHistoryEnabled reads true; with no
  // store it stays off.
  historyEnabled_ = c_.historyEnabled ? c_.historyEnabled : [defaults] {
    return defaults && defaults->read(SettingsKeys::persistentHistoryEnabled);
  };
  // Approval memory is on unless a store exists and approvalMemoryDisabled reads true; with no
  // store it is on.
  approvalMemoryEnabled_ = c_.approvalMemoryEnabled ? c_.approvalMemoryEnabled : [defaults] {
    return !(defaults && defaults->read(SettingsKeys::approvalMemoryDisabled));
  };
  // The shared_ptr lives as long as the closure, so every copy of c_.historyRecorder writes
  // through the same recorder.
  if (!c_.historyRecorder) {
    auto recorder = std::make_shared<ConversationHistoryRecorder>();
    c_.historyRecorder = [recorder](const QString& role, const QString& text) { recorder->record(role, text); };
  }
  // Captures this; the destructor clears it so the log never signals through a destroyed
  // coordinator.
  conversation_.setChangeHandler([this] { emit conversationChanged(); });
}

// Members such as requests_ are destroyed after this body, while conversation_ still exists;
// clearing the handler first keeps a change during that teardown from emitting from a coordinator
// whose destructor has already run.
CompanionManager::~CompanionManager() {
  // Nothing resumes into a coordinator that is gone: every task checks its token after each wait,
  // the concerns cancel their own (the requests theirs), and the approval broker drops a pending
  // approval's sender so its waiter answers cancel.
  conversation_.setChangeHandler({});
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void CompanionManager::start() {
  // A second start is a no-op; stop resets started_ so the coordinator can be started again.
  if (started_) return;
  started_ = true;

  permissions_.start();

  if (c_.recorder) {
    // Queued, so applyRecorderFlags runs on a later event-loop turn and reads the recorder's flags
    // as they stand then, not as they stood at emission.
    subscriptions_ << connect(c_.recorder, &ZindoDictationManaging::recordingFlagsChanged, this,
                              &CompanionManager::applyRecorderFlags, Qt::QueuedConnection);
    subscriptions_ << connect(
        c_.recorder, &ZindoDictationManaging::currentAudioPowerLevelChanged, this,
        [this](double level) {
          currentAudioPowerLevel_ = level;
          emit currentAudioPowerLevelChanged(level);
        },
        Qt::QueuedConnection);
  }
  // The monitor is not started here: the accessibility hook starts or stops it once permissions
  // are read.
  if (c_.shortcutMonitor) {
    subscriptions_ << connect(c_.shortcutMonitor, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition, this,
                              [this](ZindoPushToTalkShortcut::TaggedShortcutTransition transition) {
                                shortcuts_.handle(transition);
                              },
                              Qt::QueuedConnection);
  }
}

// Stops input first (shortcuts, the current dictation with its argument true, the overlay), then
// the requests and status timers, then drops the subscriptions and permission polling. The overlay
// flag is cleared even without an overlay manager.
void CompanionManager::stop() {
  if (c_.shortcutMonitor) c_.shortcutMonitor->stop();
  if (c_.recorder) c_.recorder->cancelCurrentDictation(true);
  if (c_.overlayWindowManager) c_.overlayWindowManager->hideOverlay();
  setOverlayVisible(false);

  requests_.stop();
  runStatus_.cancelTimers();

  for (const auto& subscription : subscriptions_) disconnect(subscription);
  subscriptions_.clear();

  permissions_.stop();
  started_ = false;
  // Stopping the requests may have ended an active turn; this emits the false transition if so.
  noteAssistantTurnActivity();
}

// ---------------------------------------------------------------------------------------------
// Published state

bool CompanionManager::isAssistantTurnActive() const {
  return requests_.isRequestRunning() || approvals_.isPending();
}

// Emits only on a change; the cached value starts false, so the first signal is the step to true.
void CompanionManager::noteAssistantTurnActivity() {
  const bool active = isAssistantTurnActive();
  if (active == lastAssistantTurnActive_) return;
  lastAssistantTurnActive_ = active;
  emit assistantTurnActiveChanged(active);
}

// ---------------------------------------------------------------------------------------------
// Memory folder

void CompanionManager::revealMemoryInFinder() {
  // The root folder is created first so the reveal has a folder to open; on failure only a debug
  // line is written and nothing opens.
  if (!c_.memoryStore) return;
  const auto created = c_.memoryStore->createRootDirectory();
  if (!created) {
    recordDebugEvent(QStringLiteral("Memory folder could not be opened: ") + created.error());
    return;
  }
  if (c_.revealFolder) c_.revealFolder(c_.memoryStore->rootDirectory());
}

// The thread is restarted even when there is no store or clearing failed.
void CompanionManager::clearMemory() {
  if (c_.memoryStore) {
    const auto cleared = c_.memoryStore->clearAll();
    if (!cleared) recordDebugEvent(QStringLiteral("Memory could not be cleared: ") + cleared.error());
  }
  // The running thread was started with the old memory in its instructions. Its connection goes
  // with it: a steer or stop must never reach the dropped child.
  agent_->startNewThread();
}

// ---------------------------------------------------------------------------------------------
// Wiring of the concerns: each reports back through these, and nothing here outlives the
// coordinator except the agent's handlers, which hold it weakly.

CompanionPermissionMonitor::Hooks CompanionManager::permissionHooks() {
  // Ties the shortcut monitor to the accessibility flag: granted starts it, denied stops it, and
  // without a monitor the hook does nothing.
  return {.accessibilityRead =
              [this](bool granted) {
                // The monitor only hears the shortcuts while the accessibility bus is there.
                if (!c_.shortcutMonitor) return;
                if (granted) {
                  c_.shortcutMonitor->start();
                } else {
                  c_.shortcutMonitor->stop();
                }
              },
          .changed = [this] { emit permissionsChanged(); }};
}

CompanionRunStatusPresenter::Hooks CompanionManager::runStatusHooks() {
  CompanionRunStatusPresenter::Hooks hooks;
  hooks.statusChanged = [this](const KestrinRunStatus& status) { emit runStatusChanged(status); };
  // Back at idle, the streamed text of the finished run is dropped.
  hooks.returnedToIdle = [this] { requests_.clearStreamText(); };
  hooks.runInProgress = [this] { return requests_.isRunInProgress(); };
  return hooks;
}

CompanionApprovalBroker::Hooks CompanionManager::approvalHooks() {
  // Read on each call, so a change to the approval-memory setting applies to the next approval.
  return {.memoryEnabled = [this] { return approvalMemoryEnabled_(); },
          .titleChanged = [this] { emit pendingApprovalTitleChanged(); },
          .shown = [this](const CodexAppServerApprovalRequest& request) { showApproval(request); },
          .answered = [this](bool accepted) { noteApprovalAnswered(accepted); },
          .debugLine = [this](const QString& line) { recordDebugEvent(line); }};
}

CompanionShortcutIntake::Hooks CompanionManager::shortcutHooks() {
  // The recorder may hand a transcript over late: the coordinator is held weakly there.
  QPointer<CompanionManager> self(this);
  // holdStarted and holdReleased capture this strongly; only the transcript, which may arrive
  // late, is guarded by self.
  return {.holdStarted =
              [this] {
                runStatus_.showListening();
                showOverlayIfHidden();
              },
          .holdReleased =
              [this] {
                runStatus_.showTranscribing();
                hideOverlay();
              },
          .transcript =
              [self](const QString& transcript) {
                // The transcript is stored before the signal so slots already see it as
                // lastTranscript. It is printed even when the coordinator is gone, and self is
                // checked again after the emit because a slot may destroy the coordinator.
                if (self) self->requests_.setLastTranscript(transcript);
                ConsoleLine::print("🗣️ Companion received transcript: " + transcript.toStdString());
                if (!self) return;
                emit self->finalTranscriptReceived(transcript);
                if (self) self->requests_.handleFinalTranscriptLocally(transcript, true);
              },
          .makeDictationController = [this]() -> std::unique_ptr<SystemDictationControlling> {
            // Without a factory the intake gets nullptr, which per the Collaborators comment means
            // dictation transitions are ignored.
            if (!c_.makeSystemDictationController) return nullptr;
            return c_.makeSystemDictationController(*this);
          }};
}

CodexAppServerConversation::Options CompanionManager::agentOptions() {
  CodexAppServerConversation::Options options;
  options.turnTimeout = timing_.agentTurnTimeout;
  options.timeoutInterruptGrace = timing_.agentInterruptGrace;
  options.clock = &clock_;
  options.makeTransport =
      c_.codexAppServerTransportFactory ? c_.codexAppServerTransportFactory : CodexAppServerTransportFactory::standardLaunch(c_.defaults);
  // The executor may outlive the coordinator while a cancelled turn unwinds: both hold it weakly.
  QPointer<CompanionManager> self(this);
  options.progressHandler = [self](const CodexAppServerTurnProgress& progress) {
    if (self) self->handleCodexAppServerProgress(progress);
  };
  // The executor's stop token is not passed on; cancellation reaches the waiter through the
  // broker.
  options.approvalHandler = [self](CodexAppServerApprovalRequest request, std::stop_token) {
    return askCoordinator(self, std::move(request));
  };
  // The tool list, the instructions, the configuration and the foreground and memory tools need
  // no coordinator: they hold only what they use.
  std::shared_ptr<CompanionAgentTools> tools = tools_;
  std::shared_ptr<CompanionComputerUse> computerUse = computerUse_;
  KestrinMemoryStore* memoryStore = c_.memoryStore;
  options.dynamicToolSpecsResolver = [tools] { return tools->specs(); };
  // Each resolution sets the memory tools' workspace path to the thread's working folder before
  // building the instructions. Without a memory store, the generic memory instructions text is
  // returned.
  options.developerInstructionsResolver = [tools, memoryStore](const std::string& cwd) -> std::optional<std::string> {
    const QString folder = text::toQString(cwd);
    tools->memoryWorkspacePath().set(folder);
    if (!memoryStore) return KestrinMemoryInstructions::memoryInstructionsText().toStdString();
    return KestrinMemoryInstructions::developerInstructions(*memoryStore, folder).toStdString();
  };
  options.configOverridesResolver = [computerUse] { return computerUse->configOverrides(); };
  // The tools learn whether the coordinator still exists at dispatch time; the coordinator itself
  // is not captured.
  options.dynamicToolHandler = [tools, self](CodexAppServerDynamicToolCallRequest request, std::stop_token token) {
    return tools->dispatch(std::move(request), static_cast<bool>(self), std::move(token));
  };
  options.traceHandler = [self](const CodexAppServerTraceEvent& event) {
    const QString line = QStringLiteral("App Server: ") + text::toQString(event.logLine);
    // Trace lines are posted to the main thread, and self is checked there, so the debug log is
    // only touched on the main thread.
    postToMain([self, line] {
      if (self) self->recordDebugEvent(line);
    });
  };
  options.onSessionLifecycleEvent = [self](CodexAppServerSessionLifecycleEvent event) {
    const QString line = QStringLiteral("App Server: ") + text::toQString(logLine(event));
    postToMain([self, line] {
      if (self) self->recordDebugEvent(line);
    });
  };
  return options;
}

CompanionRequestRunners::Hooks CompanionManager::runnerHooks() {
  return {.workingDirectory = [this] { return codexAppServerWorkingDirectory(); },
          .selectedWorkspacePath =
              [this]() -> std::optional<QString> {
            if (!c_.workspaceSettingsStore) return std::nullopt;
            return c_.workspaceSettingsStore->selectedWorkspacePath();
          },
          .debugLine = [this](const QString& line) { recordDebugEvent(line); },
          .capture = [this](const KestrinAnalyticsEvent& event) { capture(event); },
          .hideOverlay =
              [this] {
                // Hides only a visible overlay, so a runner never triggers a redundant hide.
                if (!isOverlayVisible_) return;
                hideOverlay();
              }};
}

CompanionRequestRunners::Options CompanionManager::runnerOptions() {
  // Caller-supplied runner options win; only a missing Computer Use or clock is filled from the
  // coordinator's.
  CompanionRequestRunners::Options options = c_.requests;
  if (!options.computerUse) options.computerUse = computerUse_;
  if (!options.clock) options.clock = &clock_;
  return options;
}

CompanionRequestLifecycle::Parts CompanionManager::requestParts() {
  // Binds references to members that the lifecycle must not outlive; requests_ is declared after
  // every one of them.
  return {.agent = *agent_,
          .runners = runners_,
          .runStatus = runStatus_,
          .approvals = approvals_,
          .conversation = conversation_,
          .speech = c_.speechOutput};
}

CompanionRequestLifecycle::Hooks CompanionManager::requestHooks() {
  return {.voiceState = [this](CompanionVoiceState state) { setVoiceState(state); },
          .resultSummary = [this](const std::optional<QString>& summary) { updateLatestResultSummary(summary); },
          .history = [this](const QString& role, const QString& text) { recordHistory(role, text); },
          .capture = [this](const KestrinAnalyticsEvent& event) { capture(event); },
          .debugLine = [this](const QString& line) { recordDebugEvent(line); },
          .activityChanged = [this] { noteAssistantTurnActivity(); }};
}

// ---------------------------------------------------------------------------------------------
// Shared operations

void CompanionManager::updateLatestResultSummary(const std::optional<QString>& summary) {
  // Stored even when blank; only a summary with non-space text is logged.
  latestResultSummary_ = summary;
  if (summary && !text::trimmed(*summary).isEmpty()) {
    recordDebugEvent(QStringLiteral("Result: ") + CompanionDebugLog::conciseLine(*summary));
  }
}

QString CompanionManager::codexAppServerWorkingDirectory() const {
  if (c_.workspaceSettingsStore) {
    // For example "  /tmp  " is trimmed to "/tmp" and used if it is a folder; a blank path, a
    // missing path or a file falls back to the home folder.
    if (const auto& stored = c_.workspaceSettingsStore->selectedWorkspacePath()) {
      const QString path = text::trimmed(*stored);
      if (!path.isEmpty() && QFileInfo(path).isDir()) return path;
    }
  }
  return QDir::homePath();
}

void CompanionManager::recordDebugEvent(const QString& line) { debugLog_.append(line); }

void CompanionManager::recordHistory(const QString& role, const QString& text) {
  // The setting is checked on every line, so turning history off stops recording at once; blank
  // text is never recorded.
  if (!historyEnabled_()) return;
  const QString kept = text::trimmed(text);
  if (kept.isEmpty() || !c_.historyRecorder) return;
  c_.historyRecorder(role, kept);
}

void CompanionManager::capture(const KestrinAnalyticsEvent& event) {
  if (c_.analytics) c_.analytics->capture(event);
}

// ---------------------------------------------------------------------------------------------
// Overlay and recorder

void CompanionManager::showOverlayIfHidden() {
  // Skips when already visible, so the manager is not asked to show twice; the flag is set even
  // without a manager.
  if (isOverlayVisible_) return;
  if (c_.overlayWindowManager) c_.overlayWindowManager->showOverlay(this);
  setOverlayVisible(true);
}

void CompanionManager::hideOverlay() {
  if (c_.overlayWindowManager) c_.overlayWindowManager->hideOverlay();
  setOverlayVisible(false);
}

void CompanionManager::applyRecorderFlags() {
  if (!c_.recorder) return;
  // Precedence: finalizing, then keyboard recording, then preparing, then idle. A recorder both
  // finalizing and preparing reads as processing.
  if (c_.recorder->isFinalizingTranscript()) {
    setVoiceState(CompanionVoiceState::processing);
  } else if (c_.recorder->isRecordingFromKeyboardShortcut()) {
    setVoiceState(CompanionVoiceState::listening);
  } else if (c_.recorder->isPreparingToRecord()) {
    setVoiceState(CompanionVoiceState::processing);
  } else {
    setVoiceState(CompanionVoiceState::idle);
    // At idle the overlay is hidden only if no request is running, so a request's island stays up.
    if (!requests_.isRequestRunning() && isOverlayVisible_) hideOverlay();
  }
}

// ---------------------------------------------------------------------------------------------
// System dictation

bool CompanionManager::canStartSystemDictationSession() const {
  return !requests_.isRequestRunning() && !approvals_.isPending();
}

void CompanionManager::beginSystemDictationListening() {
  // The status is taken only when nothing else is active, but the overlay is shown in every case.
  if (canStartSystemDictationSession()) runStatus_.takeForDictation();
  showOverlayIfHidden();
}

void CompanionManager::beginSystemDictationProcessing() {
  runStatus_.showDictating();
  hideOverlay();
}

void CompanionManager::endSystemDictationRunStatus() { runStatus_.releaseFromDictation(); }

void CompanionManager::trackSystemDictation(const SystemDictationAnalyticsEvent& event) {
  using E = SystemDictationAnalyticsEvent;
  using A = KestrinAnalyticsEvent;
  // Converts each report to the matching analytics event, with QString fields as std::string;
  // every other alternative is sent as systemDictationStarted.
  if (const auto* e = std::get_if<E::Inserted>(&event.value)) {
    capture(A::SystemDictationInserted{e->usedFallbackText, e->appCategory.toStdString(), e->formatMs, e->totalMs,
                                       e->rawVisibleMs, e->replacement.toStdString()});
  } else if (const auto* e = std::get_if<E::CopiedToClipboard>(&event.value)) {
    capture(A::SystemDictationCopiedToClipboard{e->formatMs, e->totalMs, e->replacement.toStdString()});
  } else if (const auto* e = std::get_if<E::ClipboardUnavailable>(&event.value)) {
    capture(A::SystemDictationClipboardUnavailable{e->formatMs, e->totalMs, e->replacement.toStdString()});
  } else if (const auto* e = std::get_if<E::Edited>(&event.value)) {
    capture(A::SystemDictationEdited{e->appCategory.toStdString(), e->formatMs, e->totalMs, e->outcome.toStdString(),
                                     e->selectedCharacters, e->instructionCharacters});
  } else {
    capture(A::Plain::systemDictationStarted);
  }
}

void CompanionManager::presentSystemDictationHUD(const QString& text) {
  // The toast stays for 1.5 seconds; without a toast nothing is shown.
  if (c_.requests.hud) c_.requests.hud->show(text, 1.5);
}

// ---------------------------------------------------------------------------------------------
// Approvals

Task<CodexAppServerApprovalDecision> CompanionManager::requestCodexAppServerApproval(
    CodexAppServerApprovalRequest request) {
  return approvals_.request(std::move(request));
}

// Shows the title in the run status, records the request, puts the command detail in the latest
// summary, and then publishes the active-turn change.
void CompanionManager::showApproval(const CodexAppServerApprovalRequest& request) {
  const QString title = text::toQString(request.title);
  runStatus_.showApproval(title);
  capture(KestrinAnalyticsEvent::Plain::approvalRequested);
  recordDebugEvent(QStringLiteral("Waiting for App Server approval: ") + title);
  updateLatestResultSummary(text::toQString(request.detail));
  noteAssistantTurnActivity();
}

void CompanionManager::noteApprovalAnswered(bool accepted) {
  // The status returns to working whichever answer was given; the answer goes to analytics.
  runStatus_.showWorkingAgain();
  capture(KestrinAnalyticsEvent::ApprovalResolved{accepted});
  noteAssistantTurnActivity();
}

bool CompanionManager::resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision decision) {
  return approvals_.answer(decision);
}

void CompanionManager::cancelPendingApproval() {
  // The summary changes only when an approval was actually pending and answered.
  if (approvals_.answer(CodexAppServerApprovalDecision::cancel)) {
    updateLatestResultSummary(QStringLiteral("Cancelled."));
  }
}

void CompanionManager::cancelPendingCodexAppServerApprovalForStop() {
  // Publishes the activity change only when an approval was cancelled.
  if (approvals_.cancelForStop()) noteAssistantTurnActivity();
}

}  // namespace kestrin
