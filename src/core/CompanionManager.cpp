/*
 * Coordinates one companion session. It turns push-to-talk transcripts and routed commands into
 * agent requests and runs each as a cancellable coroutine task. It publishes voice state, stream
 * text, overlay visibility, run status, approvals and a debug log through Qt signals. The
 * constructor wires the permission monitor, the run status presenter, the approval broker, the
 * shortcut intake and the executor host through hook structs that call back into this object; the
 * agent's handlers reach it only through a QPointer, because the executor may outlive it. At most
 * one response task is current: starting another cancels the previous one and any pending
 * approval.
 */
#include "core/CompanionManager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "agent_client/CodexAppServerSessionLifecycleEvent.h"
#include "agent_client/CodexAppServerTraceEvent.h"
#include "core/CompanionStandardAgentTools.h"
#include "core/ConversationHistoryRecorder.h"
#include "core/KestrinMemoryInstructions.h"
#include "core/KestrinMemoryStore.h"
#include "core/OverlayWindowManaging.h"
#include "core/WorkspaceSettingsStore.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/ConsoleLine.h"
#include "support/MainThread.h"
#include "support/OneShot.h"
#include "support/Text.h"
#include "voice/GlobalPushToTalkShortcutMonitoring.h"
#include "voice/DictationHUDShowing.h"
#include "voice/SystemDictationAnalyticsEvent.h"
#include "voice/SystemDictationControlling.h"
#include "voice/ZindoDictationManaging.h"

namespace kestrin {

namespace {

// The agent's retry message stands in the island's status line: one line, kept short.
constexpr int kRetryMessageMaxCharacters = 120;

// Runs the rest of a coroutine on a later turn of the main event loop, behind everything posted
// before it (progress reports in particular).
Task<void> afterQueuedEvents() {
  // A one-shot channel whose sender is posted to the main loop: the send runs only after every
  // event already queued there.
  auto channel = makeOneShot<bool>();
  OneShotSender<bool> sender = channel.first;
  OneShotReceiver<bool> receiver = channel.second;
  postToMain([sender]() mutable { sender.send(true); });
  // The coroutine resumes after the posted send, behind any progress posts that were queued
  // earlier.
  co_await receiver.wait();
}

// The shared executor's approval handler: the coordinator asks the user; a coordinator that is
// gone answers cancel.
Task<CodexAppServerApprovalDecision> askCoordinator(QPointer<CompanionManager> manager,
                                                    CodexAppServerApprovalRequest request) {
  // A null QPointer means the coordinator was destroyed while the executor still ran; cancel needs
  // no one to answer it.
  if (!manager) co_return CodexAppServerApprovalDecision::cancel;
  const CodexAppServerApprovalDecision decision = co_await manager->requestCodexAppServerApproval(std::move(request));
  co_return decision;
}

// Gives a refusal the Runner's task shape: a failed result whose summary is the action's own text.
Task<WorkspaceCommandResult> failedWith(QString summary) {
  co_return WorkspaceCommandResult{std::move(summary), WorkspaceCommandResultStatus::failed};
}

Task<WorkspaceCommandResult> runAction(CompanionRequestRunners* runners, KestrinCommandAction action,
                                       std::stop_token token) {
  // The action was copied into this coroutine's frame, so it stays valid across the suspension
  // even after the caller's lambda is gone.
  const WorkspaceCommandResult result = co_await runners->run(std::move(action), std::move(token));
  co_return result;
}

CompanionComputerUse::Options withDefaults(CompanionComputerUse::Options options, DefaultsStore* defaults) {
  // A computer-use configuration without its own defaults store borrows the coordinator's; one
  // that already has a store keeps it.
  if (!options.defaults) options.defaults = defaults;
  return options;
}

}  // namespace

CompanionManager::CompanionManager(Collaborators collaborators, QObject* parent)
    : CompanionManager(std::move(collaborators), Timing(), parent) {}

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
      agent_(agentHostOptions()),
      debugLog_(CompanionDebugLog::kDefaultMaxLines),
      shortcuts_(c_.recorder, shortcutHooks()) {
  DefaultsStore* defaults = c_.defaults;
  // Without an injected check, history is on only when a defaults store exists and its
  // persistent-history key reads true. The key is read again on every call, so a change applies to
  // the next entry.
  historyEnabled_ = c_.historyEnabled ? c_.historyEnabled : [defaults] {
    return defaults && defaults->read(SettingsKeys::persistentHistoryEnabled);
  };
  // Approval memory defaults the other way: it stays on unless a store exists and its disabled key
  // reads true.
  approvalMemoryEnabled_ = c_.approvalMemoryEnabled ? c_.approvalMemoryEnabled : [defaults] {
    return !(defaults && defaults->read(SettingsKeys::approvalMemoryDisabled));
  };
  if (!c_.historyRecorder) {
    auto recorder = std::make_shared<ConversationHistoryRecorder>();
    // The default recorder is owned by the lambda that captures it, so it lives exactly as long as
    // c_.historyRecorder.
    c_.historyRecorder = [recorder](const QString& role, const QString& text) { recorder->record(role, text); };
  }
  // The handler captures this; the destructor clears it so a late conversation change cannot emit
  // on a destroyed object.
  conversation_.setChangeHandler([this] { emit conversationChanged(); });
  CompanionRequestRunners::Options requests = c_.requests;
  // Injected runner options are kept; only a missing computer-use object and a missing clock are
  // filled in. The runners then share the computer-use object whose overrides the agent's
  // configuration resolver reads.
  if (!requests.computerUse) requests.computerUse = computerUse_;
  if (!requests.clock) requests.clock = &clock_;
  // The runners are made last, once their options are complete.
  runners_ = std::make_unique<CompanionRequestRunners>(std::move(requests), runnerHooks());
}

CompanionManager::~CompanionManager() {
  // Nothing resumes into a coordinator that is gone: every task checks its token after each wait,
  // the concerns cancel their own, and the approval broker drops a pending approval's sender so
  // its waiter answers cancel.
  currentResponseTask_.cancel();
  // The handler captures this, so it is removed before the members go.
  conversation_.setChangeHandler({});
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void CompanionManager::start() {
  // A second start is ignored, so the recorder and shortcut connections are never made twice.
  if (started_) return;
  started_ = true;

  permissions_.start();

  if (c_.recorder) {
    // Queued connections deliver recorder flags and levels on a later loop turn in this object's
    // thread, wherever they were emitted.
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
  if (c_.shortcutMonitor) {
    subscriptions_ << connect(c_.shortcutMonitor, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition, this,
                              [this](ZindoPushToTalkShortcut::TaggedShortcutTransition transition) {
                                // Each tagged press or release goes to the intake, which drives
                                // the listening and transcribing hooks below.
                                shortcuts_.handle(transition);
                              },
                              Qt::QueuedConnection);
  }
}

void CompanionManager::stop() {
  // Input sources are silenced and the overlay hidden first, so no new hold or transcript starts a
  // request while the rest is torn down.
  if (c_.shortcutMonitor) c_.shortcutMonitor->stop();
  if (c_.recorder) c_.recorder->cancelCurrentDictation(true);
  if (c_.overlayWindowManager) c_.overlayWindowManager->hideOverlay();
  setOverlayVisible(false);

  // The task is cancelled and forgotten at once, unlike a Stop that finishes by invalidation, so
  // isAssistantTurnActive turns false right away.
  currentResponseTask_.cancel();
  currentResponseTask_ = {};
  resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);
  clearTurnBookkeeping();
  liveTransport_.reset();
  runStatus_.cancelTimers();

  for (const auto& subscription : subscriptions_) disconnect(subscription);
  subscriptions_.clear();

  permissions_.stop();
  // started_ is cleared so start() can subscribe again; the last call then emits false if a turn
  // had been active.
  started_ = false;
  noteAssistantTurnActivity();
}

// ---------------------------------------------------------------------------------------------
// Published state

void CompanionManager::setVoiceState(CompanionVoiceState state) {
  // Each setter emits only on a real change, so repeated calls with the same value are silent.
  if (voiceState_ == state) return;
  voiceState_ = state;
  emit voiceStateChanged();
}

void CompanionManager::setStreamText(const QString& text) {
  if (streamText_ == text) return;
  streamText_ = text;
  emit streamTextChanged();
}

void CompanionManager::setOverlayVisible(bool visible) {
  if (isOverlayVisible_ == visible) return;
  isOverlayVisible_ = visible;
  emit overlayVisibleChanged();
}

bool CompanionManager::isAssistantTurnActive() const {
  // Active while a response task is held or an approval waits. A cancelled task counts until it is
  // released.
  return currentResponseTask_.valid() || approvals_.isPending();
}

// Emits only on transitions, so callers can invoke it after any state change without sending
// duplicate signals.
void CompanionManager::noteAssistantTurnActivity() {
  const bool active = isAssistantTurnActive();
  if (active == lastAssistantTurnActive_) return;
  lastAssistantTurnActive_ = active;
  emit assistantTurnActiveChanged(active);
}

// ---------------------------------------------------------------------------------------------
// Memory folder

void CompanionManager::revealMemoryInFinder() {
  if (!c_.memoryStore) return;
  // The folder is created before it is revealed, so the first reveal still finds it; on failure
  // the error is logged and nothing is revealed.
  const auto created = c_.memoryStore->createRootDirectory();
  if (!created) {
    recordDebugEvent(QStringLiteral("Memory folder could not be opened: ") + created.error());
    return;
  }
  if (c_.revealFolder) c_.revealFolder(c_.memoryStore->rootDirectory());
}

void CompanionManager::clearMemory() {
  if (c_.memoryStore) {
    const auto cleared = c_.memoryStore->clearAll();
    if (!cleared) recordDebugEvent(QStringLiteral("Memory could not be cleared: ") + cleared.error());
  }
  // The running thread was started with the old memory in its instructions. Its connection goes
  // with it: a steer or stop must never reach the dropped child.
  agent_.dropSession();
  liveTransport_.reset();
}

// ---------------------------------------------------------------------------------------------
// Wiring of the concerns: each reports back through these, and nothing here outlives the
// coordinator except the agent's handlers, which hold it weakly.

CompanionPermissionMonitor::Hooks CompanionManager::permissionHooks() {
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
  // runInProgress is true while a response task is held or a turn start has been seen and not yet
  // ended.
  return {.statusChanged = [this](const KestrinRunStatus& status) { emit runStatusChanged(status); },
          .activityChanged = [this] { emit currentActivityChanged(); },
          .returnedToIdle = [this] { setStreamText(QString()); },
          .runInProgress = [this] { return currentResponseTask_.valid() || activeTurn_.has_value(); }};
}

CompanionApprovalBroker::Hooks CompanionManager::approvalHooks() {
  return {.memoryEnabled = [this] { return approvalMemoryEnabled_(); },
          .titleChanged = [this] { emit pendingApprovalTitleChanged(); },
          .shown = [this](const CodexAppServerApprovalRequest& request) { showApproval(request); },
          .answered = [this](bool accepted) { noteApprovalAnswered(accepted); },
          .debugLine = [this](const QString& line) { recordDebugEvent(line); }};
}

CompanionShortcutIntake::Hooks CompanionManager::shortcutHooks() {
  // The recorder may hand a transcript over late: the coordinator is held weakly there.
  QPointer<CompanionManager> self(this);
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
                // The transcript is stored and the signal emitted only while the coordinator
                // exists. self is checked again after the emit because a connected slot may
                // destroy the coordinator.
                if (self) self->lastTranscript_ = transcript;
                // The console line is printed even when the coordinator is already gone.
                ConsoleLine::print("🗣️ Companion received transcript: " + transcript.toStdString());
                if (!self) return;
                emit self->finalTranscriptReceived(transcript);
                if (self) self->transcripts_.handleFinalTranscriptLocally(transcript, true);
              },
          .makeDictationController = [this]() -> std::unique_ptr<SystemDictationControlling> {
            // Returns null when no controller factory was injected.
            if (!c_.makeSystemDictationController) return nullptr;
            return c_.makeSystemDictationController(*this);
          }};
}

CompanionAgentExecutorHost::Options CompanionManager::agentHostOptions() {
  // This runs inside the constructor's initializer list. It uses clock_, tools_ and computerUse_,
  // which that list sets up before agent_.
  CompanionAgentExecutorHost::Options options;
  options.turnTimeout = timing_.agentTurnTimeout;
  options.interruptGrace = timing_.agentInterruptGrace;
  options.clock = &clock_;
  options.makeTransport = c_.codexAppServerTransportFactory;
  options.defaults = c_.defaults;
  // The executor may outlive the coordinator while a cancelled turn unwinds: both hold it weakly.
  QPointer<CompanionManager> self(this);
  options.progressHandler = [self](const CodexAppServerTurnProgress& progress) {
    if (self) self->handleCodexAppServerProgress(progress);
  };
  options.approvalHandler = [self](CodexAppServerApprovalRequest request, std::stop_token) {
    // The approval handler ignores its stop token; the broker's own cancellation answers a pending
    // request.
    return askCoordinator(self, std::move(request));
  };
  // The tool list, the instructions, the configuration and the foreground and memory tools need
  // no coordinator: they hold only what they use.
  std::shared_ptr<CompanionAgentTools> tools = tools_;
  std::shared_ptr<CompanionComputerUse> computerUse = computerUse_;
  KestrinMemoryStore* memoryStore = c_.memoryStore;
  options.dynamicToolSpecsResolver = [tools] { return tools->specs(); };
  // Each new thread reports its working directory here. The folder is stored as the memory tool's
  // workspace before the instructions are built, so later memory writes use the same folder.
  // Without a store, only the general memory text is returned.
  options.developerInstructionsResolver = [tools, memoryStore](const std::string& cwd) -> std::optional<std::string> {
    const QString folder = text::toQString(cwd);
    tools->memoryWorkspacePath().set(folder);
    if (!memoryStore) return KestrinMemoryInstructions::memoryInstructionsText().toStdString();
    return KestrinMemoryInstructions::developerInstructions(*memoryStore, folder).toStdString();
  };
  options.configOverridesResolver = [computerUse] { return computerUse->configOverrides(); };
  options.dynamicToolHandler = [tools, self](CodexAppServerDynamicToolCallRequest request, std::stop_token token) {
    // Whether self is still set tells the tools whether the coordinator exists; desktop calls fail
    // without it.
    return tools->dispatch(std::move(request), static_cast<bool>(self), std::move(token));
  };
  options.traceHandler = [self](const CodexAppServerTraceEvent& event) {
    const QString line = QStringLiteral("App Server: ") + text::toQString(event.logLine);
    // Trace and lifecycle lines are posted to the main loop and logged there only if the
    // coordinator still exists.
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
  options.onTransportReady = [self](const CodexAppServerSessionStore::Transport& transport) {
    // The running child's connection is remembered on the main thread, so
    // terminateLiveTransportIfKnown can end it directly.
    postToMain([self, transport] {
      if (self) self->liveTransport_ = transport;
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
                // Hides only when visible, so the overlay manager gets no redundant hide from the
                // runners.
                if (!isOverlayVisible_) return;
                hideOverlay();
              },
          .executor = [this]() -> CodexAppServerExecutor& { return agent_.executor(); }};
}

// ---------------------------------------------------------------------------------------------
// Shared operations

void CompanionManager::updateLatestResultSummary(const std::optional<QString>& summary) {
  // The signal fires only when the summary changes, but every non-blank summary is logged,
  // including a repeat.
  if (latestResultSummary_ != summary) {
    latestResultSummary_ = summary;
    emit latestResultSummaryChanged();
  }
  if (summary && !text::trimmed(*summary).isEmpty()) {
    recordDebugEvent(QStringLiteral("Result: ") + CompanionDebugLog::conciseLine(*summary));
  }
}

QString CompanionManager::codexAppServerWorkingDirectory() const {
  if (c_.workspaceSettingsStore) {
    if (const auto& stored = c_.workspaceSettingsStore->selectedWorkspacePath()) {
      // The stored path counts only if, once trimmed, it names an existing directory. For example,
      // "/home/u/proj " becomes "/home/u/proj", and a path to a plain file falls back to
      // QDir::homePath().
      const QString path = text::trimmed(*stored);
      if (!path.isEmpty() && QFileInfo(path).isDir()) return path;
    }
  }
  return QDir::homePath();
}

void CompanionManager::recordDebugEvent(const QString& line) {
  debugLog_.append(line);
  emit debugLogChanged();
}

void CompanionManager::recordHistory(const QString& role, const QString& text) {
  // Blank or whitespace-only text is never recorded, and the recorder gets the trimmed text.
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
  // showOverlay is called only on a hidden-to-visible change; hideOverlay below always calls the
  // manager.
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
  // Flags are checked in priority order: finalizing beats recording, which beats preparing. For
  // example, recording and finalizing both true gives processing.
  if (c_.recorder->isFinalizingTranscript()) {
    setVoiceState(CompanionVoiceState::processing);
  } else if (c_.recorder->isRecordingFromKeyboardShortcut()) {
    setVoiceState(CompanionVoiceState::listening);
  } else if (c_.recorder->isPreparingToRecord()) {
    setVoiceState(CompanionVoiceState::processing);
  } else {
    setVoiceState(CompanionVoiceState::idle);
    // The overlay is hidden only when no response task is running, so an answer in progress keeps
    // the overlay up.
    if (!currentResponseTask_.valid() && isOverlayVisible_) hideOverlay();
  }
}

// ---------------------------------------------------------------------------------------------
// System dictation

bool CompanionManager::canStartSystemDictationSession() const {
  // Dictation may take the status line only when neither a response task nor an approval holds it.
  return !currentResponseTask_.valid() && !approvals_.isPending();
}

void CompanionManager::beginSystemDictationListening() {
  // The overlay is shown even when the status line stays with the current turn.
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
  // Each dictation event alternative becomes its analytics event with strings converted to
  // std::string; any alternative other than the three named counts as a start.
  if (const auto* e = std::get_if<E::Inserted>(&event.value)) {
    capture(A::SystemDictationInserted{e->usedFallbackText, e->appCategory.toStdString(), e->formatMs, e->totalMs,
                                       e->rawVisibleMs, e->replacement.toStdString()});
  } else if (const auto* e = std::get_if<E::CopiedToClipboard>(&event.value)) {
    capture(A::SystemDictationCopiedToClipboard{e->formatMs, e->totalMs, e->replacement.toStdString()});
  } else if (const auto* e = std::get_if<E::Edited>(&event.value)) {
    capture(A::SystemDictationEdited{e->appCategory.toStdString(), e->formatMs, e->totalMs, e->outcome.toStdString(),
                                     e->selectedCharacters, e->instructionCharacters});
  } else {
    capture(A::Plain::systemDictationStarted);
  }
}

void CompanionManager::presentSystemDictationHUD(const QString& text) {
  // Nothing is shown when no HUD was injected.
  if (c_.requests.hud) c_.requests.hud->show(text, 1.5);
}

// ---------------------------------------------------------------------------------------------
// Requests

QUuid CompanionManager::startResponseTask(Runner runner) { return startRequest(std::move(runner), true); }

void CompanionManager::startRoutedRequest(const KestrinCommandAction& action) {
  if (action.kind() == KestrinCommandAction::Kind::unsupported) {
    // A refusal ends as a failure without "Thinking…" first.
    const QString summary = action.text();
    // Passing false skips beginRun, so the refusal's summary replaces the status directly.
    startRequest([summary](std::stop_token) { return failedWith(summary); }, false);
    return;
  }
  CompanionRequestRunners* runners = runners_.get();
  // The raw runners pointer is captured; runners_ is created once in the constructor and never
  // replaced here.
  startRequest([runners, action](std::stop_token token) { return runAction(runners, action, std::move(token)); },
               true);
}

QUuid CompanionManager::startRequest(Runner runner, bool showsThinking) {
  // A pending approval is answered cancel and the previous task cancelled before the new ID is
  // issued. The older task's finishResponseTaskIfCurrent then finds itself no longer current and
  // leaves the new state alone.
  resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);
  currentResponseTask_.cancel();
  const QUuid id = responseTaskTracker_.begin();
  std::stop_source source;
  // The task watches the token of the same stop source that spawn receives with it.
  currentResponseTask_ = spawn(responseTask(id, std::move(runner), showsThinking, source.get_token()), source);
  // Stop and a newer request forget this task while its turn may still unwind through the
  // executor; the host keeps the executor until it has.
  agent_.outliveWith(currentResponseTask_);
  // Publishes the change to active at once, before the task has done anything.
  noteAssistantTurnActivity();
  return id;
}

Task<void> CompanionManager::responseTask(QUuid id, Runner runner, bool showsThinking, std::stop_token token) {
  // The guard is taken before the first suspension so the coroutine can tell, after its waits,
  // whether the coordinator was destroyed.
  QPointer<CompanionManager> self(this);
  setVoiceState(CompanionVoiceState::processing);
  if (showsThinking) beginRun();
  const WorkspaceCommandResult result = co_await runner(token);
  // Progress the turn reported before it returned is queued; let it land first.
  co_await afterQueuedEvents();
  if (!self) co_return;
  // A cancelled request (a newer one, Stop, New Chat, quit) drops its result: whoever cancelled
  // it owns the status.
  if (!token.stop_requested()) finishRun(result);
  // Runs even for a cancelled task; the ID check makes it a no-op once a newer request has taken
  // over.
  finishResponseTaskIfCurrent(id);
}

void CompanionManager::beginRun() {
  // The previous stream is cleared and the last assistant entry closed, so this run's deltas start
  // fresh.
  setStreamText(QString());
  conversation_.closeAssistantEntry();
  runStatus_.showThinking();
}

void CompanionManager::finishRun(const WorkspaceCommandResult& result) {
  updateLatestResultSummary(result.summary);
  // When the streamed text already equals the summary, ignoring surrounding whitespace, the entry
  // built from the deltas is kept. For example, stream "Done.\n" and summary "Done." leave the
  // entry untouched.
  if (text::trimmed(streamText_) != text::trimmed(result.summary)) {
    conversation_.updateAssistantEntry(result.summary);
  }
  recordHistory(QStringLiteral("assistant"), result.summary);
  // Any status other than succeeded is shown as a failure.
  runStatus_.showFinished(result.status == WorkspaceCommandResultStatus::succeeded, result.summary);
}

void CompanionManager::clearTurnBookkeeping() {
  activeTurn_.reset();
  approvals_.forgetTurn();
  outstandingSteerTranscripts_.clear();
}

void CompanionManager::finishResponseTaskIfCurrent(const QUuid& id) {
  // Returns early when a newer request took over, so that request's task, transport and turn are
  // left as they are.
  if (!responseTaskTracker_.finishIfCurrent(id)) return;
  setVoiceState(CompanionVoiceState::idle);
  currentResponseTask_ = {};
  liveTransport_.reset();
  clearTurnBookkeeping();
  noteAssistantTurnActivity();
}

void CompanionManager::handleCodexAppServerProgress(CodexAppServerTurnProgress progress) {
  QPointer<CompanionManager> self(this);
  // Progress is applied on a later main-loop turn and dropped if the coordinator was destroyed
  // meanwhile.
  postToMain([self, progress = std::move(progress)] {
    if (self) self->applyTurnProgress(progress);
  });
}

void CompanionManager::applyTurnProgress(const CodexAppServerTurnProgress& progress) {
  using P = CodexAppServerTurnProgress;
  if (const auto* started = std::get_if<P::TurnStarted>(&progress.value)) {
    // A start that arrives once its request has ended must not mark a finished turn live.
    if (!responseTaskTracker_.currentTaskID()) return;
    // The thread and turn IDs are kept as the active turn, and approvals remembered for an earlier
    // turn are forgotten.
    activeTurn_ = std::make_pair(started->threadID, started->turnID);
    approvals_.forgetTurn();
  } else if (const auto* failed = std::get_if<P::SteerFailed>(&progress.value)) {
    transcripts_.handleSteerFailed(failed->requestID);
  } else if (const auto* delta = std::get_if<P::AgentMessageDelta>(&progress.value)) {
    const QString piece = text::toQString(delta->text);
    // Each delta extends both the island's stream text and the conversation's assistant entry.
    setStreamText(streamText_ + piece);
    conversation_.appendAssistantDelta(piece);
    // The status resumes only while a request is current, so a late delta cannot revive a finished
    // status.
    if (responseTaskTracker_.currentTaskID()) runStatus_.noteAgentResumed();
  } else if (const auto* tool = std::get_if<P::ToolCallStarted>(&progress.value)) {
    runStatus_.showToolStarted(text::toQString(tool->name));
  } else if (const auto* done = std::get_if<P::ToolCallCompleted>(&progress.value)) {
    runStatus_.noteToolCompleted(text::toQString(done->name));
    if (responseTaskTracker_.currentTaskID()) runStatus_.noteAgentResumed();
  } else if (const auto* retrying = std::get_if<P::AgentRetrying>(&progress.value)) {
    const QString message = CompanionDebugLog::conciseLine(text::toQString(retrying->message), kRetryMessageMaxCharacters);
    recordDebugEvent(QStringLiteral("Codex App Server retrying: ") + message);
    // A report that arrives once its request has ended must not cover the finished status.
    if (responseTaskTracker_.currentTaskID()) runStatus_.showAgentRetrying(message);
  } else if (std::holds_alternative<P::TurnEnded>(progress.value)) {
    // The turn's bookkeeping is cleared here, but the response task stays until its runner
    // returns.
    clearTurnBookkeeping();
  }
}

bool CompanionManager::invalidateLiveCodexAppServerSession() {
  // Returns false without creating an executor. Otherwise the next turn starts a new thread, and
  // the connection is forgotten without being terminated.
  if (!agent_.hasExecutor()) return false;
  agent_.dropSession();
  liveTransport_.reset();
  return true;
}

bool CompanionManager::terminateLiveTransportIfKnown() {
  if (!liveTransport_) return false;
  // The member is emptied before terminate runs, so anything called during termination sees no
  // live transport.
  CodexAppServerSessionStore::Transport transport = std::move(liveTransport_);
  liveTransport_.reset();
  transport->terminate();
  return true;
}

void CompanionManager::finishStopByInvalidation() {
  // The task is cancelled but still held, so the turn stays active until the task's own finish
  // releases it. Its result is dropped because its token is stopped, and "Stopped." is shown as a
  // failure.
  currentResponseTask_.cancel();
  clearTurnBookkeeping();
  cancelPendingCodexAppServerApprovalForStop();
  finishRun(WorkspaceCommandResult{QStringLiteral("Stopped."), WorkspaceCommandResultStatus::failed});
}

// ---------------------------------------------------------------------------------------------
// Approvals

Task<CodexAppServerApprovalDecision> CompanionManager::requestCodexAppServerApproval(
    CodexAppServerApprovalRequest request) {
  // The broker hands back a task that completes when the user answers, or with cancel when the
  // request is dropped.
  return approvals_.request(std::move(request));
}

void CompanionManager::showApproval(const CodexAppServerApprovalRequest& request) {
  const QString title = text::toQString(request.title);
  runStatus_.showApproval(title);
  capture(KestrinAnalyticsEvent::Plain::approvalRequested);
  recordDebugEvent(QStringLiteral("Waiting for App Server approval: ") + title);
  updateLatestResultSummary(text::toQString(request.detail));
  noteAssistantTurnActivity();
}

void CompanionManager::noteApprovalAnswered(bool accepted) {
  runStatus_.showWorkingAgain();
  capture(KestrinAnalyticsEvent::ApprovalResolved{accepted});
  noteAssistantTurnActivity();
}

bool CompanionManager::resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision decision) {
  // Returns true only when the broker had a pending approval to answer; cancelPendingApproval
  // relies on this.
  return approvals_.answer(decision);
}

void CompanionManager::cancelPendingApproval() {
  if (approvals_.answer(CodexAppServerApprovalDecision::cancel)) {
    updateLatestResultSummary(QStringLiteral("Cancelled."));
  }
}

void CompanionManager::cancelPendingCodexAppServerApprovalForStop() {
  // Activity is published again only when a pending approval was actually cancelled.
  if (approvals_.cancelForStop()) noteAssistantTurnActivity();
}

}  // namespace kestrin
