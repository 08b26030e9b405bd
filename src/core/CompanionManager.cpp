#include "core/CompanionManager.h"

#include "agent_client/CodexAppServerExecutor.h"
#include "agent_client/CodexAppServerTransportFactory.h"
#include "agent_tools/process/FileProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "core/ConversationHistoryRecorder.h"
#include "core/KestrinMemoryStore.h"
#include "core/WorkspaceSettingsStore.h"
#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"
#include "support/KestrinDiagLog.h"
#include "support/MainThread.h"
#include "support/Sleep.h"
#include "support/Text.h"
#include "core/OverlayWindowManaging.h"
#include "ui/PermissionChecking.h"
#include "voice/GlobalPushToTalkShortcutMonitoring.h"
#include "voice/SystemDictationControlling.h"
#include "voice/ZindoAudioFeedbacking.h"
#include "voice/ZindoDictationManaging.h"

namespace kestrin {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

QString thinking() { return QString::fromUtf16(KestrinRunStatus::kThinking); }

// Runs the rest of a coroutine on a later turn of the main event loop, behind everything posted
// before it (progress reports in particular).
Task<void> afterQueuedEvents() {
  auto channel = makeOneShot<bool>();
  OneShotSender<bool> sender = channel.first;
  OneShotReceiver<bool> receiver = channel.second;
  postToMain([sender]() mutable { sender.send(true); });
  co_await receiver.wait();
}

// The shared executor's approval handler: the coordinator asks the user; a coordinator that is
// gone answers cancel.
Task<CodexAppServerApprovalDecision> askCoordinator(QPointer<CompanionManager> manager,
                                                    CodexAppServerApprovalRequest request) {
  if (!manager) co_return CodexAppServerApprovalDecision::cancel;
  const CodexAppServerApprovalDecision decision = co_await manager->requestCodexAppServerApproval(std::move(request));
  co_return decision;
}

}  // namespace

CompanionManager::CompanionManager(Collaborators collaborators, QObject* parent)
    : CompanionManager(std::move(collaborators), Timing(), parent) {}

CompanionManager::CompanionManager(Collaborators collaborators, Timing timing, QObject* parent)
    : QObject(parent),
      c_(std::move(collaborators)),
      timing_(timing),
      clock_(c_.clock ? *c_.clock : Clock::system()),
      debugLog_(CompanionDebugLog::kDefaultMaxLines) {
  DefaultsStore* defaults = c_.defaults;
  historyEnabled_ = c_.historyEnabled ? c_.historyEnabled : [defaults] {
    return defaults && defaults->boolValue(QString::fromLatin1(kPersistentHistoryEnabledKey), false);
  };
  approvalMemoryEnabled_ = c_.approvalMemoryEnabled ? c_.approvalMemoryEnabled : [defaults] {
    return !(defaults && defaults->boolValue(QString::fromLatin1(kApprovalMemoryDisabledKey), false));
  };
  if (!c_.historyRecorder) {
    auto recorder = std::make_shared<ConversationHistoryRecorder>();
    c_.historyRecorder = [recorder](const QString& role, const QString& text) { recorder->record(role, text); };
  }
  conversation_.setChangeHandler([this] { emit conversationChanged(); });
}

CompanionManager::~CompanionManager() {
  // Nothing resumes into a coordinator that is gone: every task checks its token after each wait,
  // and a pending approval's waiter sees its sender dropped and answers cancel.
  for (const SpawnHandle* handle : {&permissionPollTask_, &permissionRefreshTask_, &screenContentTask_,
                                    &pendingKeyboardShortcutStartTask_, &runStatusIdleReturnTask_,
                                    &transcribingWatchdogTask_, &currentResponseTask_}) {
    handle->cancel();
  }
  conversation_.setChangeHandler({});
  pendingApproval_.reset();
  // A cancelled turn still unwinds through the executor; it goes once that turn has ended.
  if (codexAppServerExecutor_ && !currentResponseTask_.finished()) {
    currentResponseTask_.onFinished([keep = codexAppServerExecutor_] {});
  }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void CompanionManager::start() {
  if (started_) return;
  started_ = true;

  std::stop_source pollSource;
  permissionPollTask_ = spawn(permissionPoll(pollSource.get_token()), pollSource);

  if (c_.recorder) {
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
                              &CompanionManager::handleShortcutTransition, Qt::QueuedConnection);
  }
}

void CompanionManager::stop() {
  if (c_.shortcutMonitor) c_.shortcutMonitor->stop();
  if (c_.recorder) c_.recorder->cancelCurrentDictation(true);
  if (c_.overlayWindowManager) c_.overlayWindowManager->hideOverlay();
  setOverlayVisible(false);

  currentResponseTask_.cancel();
  currentResponseTask_ = {};
  resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);

  activeTurn_.reset();
  approvedForActiveTurn_.clear();
  outstandingSteerTranscripts_.clear();

  cancelIdleReturn();
  cancelTranscribingWatchdog();

  for (const auto& subscription : subscriptions_) disconnect(subscription);
  subscriptions_.clear();

  permissionPollTask_.cancel();
  permissionPollTask_ = {};
  permissionRefreshTask_.cancel();
  permissionRefreshTask_ = {};
  permissionReadInFlight_ = false;
  screenContentTask_.cancel();
  screenContentTask_ = {};
  isRequestingScreenContent_ = false;
  started_ = false;
  noteAssistantTurnActivity();
}

// ---------------------------------------------------------------------------------------------
// Published state

void CompanionManager::setRunStatus(const KestrinRunStatus& status) {
  runStatus_ = status;
  emit runStatusChanged(runStatus_);
}

void CompanionManager::setPendingApprovalTitle(const std::optional<QString>& title) {
  if (pendingApprovalTitle_ == title) return;
  pendingApprovalTitle_ = title;
  emit pendingApprovalTitleChanged();
}

void CompanionManager::setVoiceState(CompanionVoiceState state) {
  if (voiceState_ == state) return;
  voiceState_ = state;
  emit voiceStateChanged();
}

void CompanionManager::setStreamText(const QString& text) {
  if (streamText_ == text) return;
  streamText_ = text;
  emit streamTextChanged();
}

void CompanionManager::setCurrentActivity(const std::optional<QString>& activity) {
  if (currentActivity_ == activity) return;
  currentActivity_ = activity;
  emit currentActivityChanged();
}

void CompanionManager::setOverlayVisible(bool visible) {
  if (isOverlayVisible_ == visible) return;
  isOverlayVisible_ = visible;
  emit overlayVisibleChanged();
}

bool CompanionManager::isAssistantTurnActive() const {
  return currentResponseTask_.valid() || pendingApproval_.has_value();
}

void CompanionManager::noteAssistantTurnActivity() {
  const bool active = isAssistantTurnActive();
  if (active == lastAssistantTurnActive_) return;
  lastAssistantTurnActive_ = active;
  emit assistantTurnActiveChanged(active);
}

bool CompanionManager::allPermissionsGranted() const {
  return hasAccessibilityPermission_ && hasScreenRecordingPermission_ && hasMicrophonePermission_ &&
         hasScreenContentPermission_;
}

QStringList CompanionManager::missingPermissionNames() const {
  QStringList names;
  if (!hasMicrophonePermission_) names << QStringLiteral("Microphone");
  if (!hasAccessibilityPermission_) names << QStringLiteral("Accessibility");
  if (!hasScreenRecordingPermission_) names << QStringLiteral("Screen Recording");
  if (!hasScreenContentPermission_) names << QStringLiteral("Screen Content");
  return names;
}

// ---------------------------------------------------------------------------------------------
// Permissions

void CompanionManager::printPermissionLine(const char* prefix) const {
  ConsoleLine::print(std::string(prefix) + flag(hasAccessibilityPermission_) + ", screen: " +
                     flag(hasScreenRecordingPermission_) + ", mic: " + flag(hasMicrophonePermission_) +
                     ", screenContent: " + flag(hasScreenContentPermission_));
}

Task<void> CompanionManager::permissionPoll(std::stop_token token) {
  co_await refreshPermissionsNow(token);
  if (token.stop_requested()) co_return;
  printPermissionLine("🔑 Kestrin start - accessibility: ");
  while (!token.stop_requested()) {
    const WaitStatus slept = co_await sleepFor(clock_, timing_.permissionPollInterval, token);
    if (slept == WaitStatus::Cancelled || token.stop_requested()) co_return;
    // A refresh asked for by hand may still be reading; the next tick catches up.
    if (permissionReadInFlight_) continue;
    co_await refreshPermissionsNow(token);
  }
}

void CompanionManager::refreshAllPermissions() {
  if (permissionReadInFlight_) return;
  std::stop_source source;
  permissionRefreshTask_ = spawn(refreshPermissionsNow(source.get_token()), source);
}

Task<void> CompanionManager::refreshPermissionsNow(std::stop_token token) {
  if (!c_.permissions || permissionReadInFlight_) co_return;
  permissionReadInFlight_ = true;
  const bool hadAccessibility = hasAccessibilityPermission_;
  const bool hadScreen = hasScreenRecordingPermission_;
  const bool hadMicrophone = hasMicrophonePermission_;

  const bool accessibility = co_await c_.permissions->hasAccessibilityPermission(token);
  if (token.stop_requested()) co_return;
  hasAccessibilityPermission_ = accessibility;
  if (c_.shortcutMonitor) {
    // The monitor only hears the shortcuts while the accessibility bus is there.
    if (accessibility) {
      c_.shortcutMonitor->start();
    } else {
      c_.shortcutMonitor->stop();
    }
  }

  const bool screen = co_await c_.permissions->hasScreenRecordingPermission(token);
  if (token.stop_requested()) co_return;
  hasScreenRecordingPermission_ = screen;
  if (screen && c_.defaults) {
    const QString key = QString::fromLatin1(kScreenRecordingConfirmedKey);
    if (!c_.defaults->boolValue(key, false)) c_.defaults->setBool(key, true);
  }

  const bool microphone = co_await c_.permissions->hasMicrophonePermission(token);
  if (token.stop_requested()) co_return;
  hasMicrophonePermission_ = microphone;

  const bool changed = hadAccessibility != accessibility || hadScreen != screen || hadMicrophone != microphone;
  const bool hadScreenContent = hasScreenContentPermission_;
  if (!hasScreenContentPermission_ && c_.defaults) {
    hasScreenContentPermission_ = c_.defaults->boolValue(QString::fromLatin1(kScreenContentPermissionKey), false);
  }
  permissionReadInFlight_ = false;
  if (changed) printPermissionLine("🔑 Permissions - accessibility: ");
  if (changed || hadScreenContent != hasScreenContentPermission_) emit permissionsChanged();
}

void CompanionManager::requestScreenContentPermission() {
  if (isRequestingScreenContent_ || !c_.permissions) return;
  isRequestingScreenContent_ = true;
  std::stop_source source;
  screenContentTask_ = spawn(screenContentProbe(source.get_token()), source);
}

Task<void> CompanionManager::screenContentProbe(std::stop_token token) {
  const ScreenContentProbeResult result = co_await c_.permissions->captureScreenContentProbe(token);
  if (token.stop_requested()) co_return;
  isRequestingScreenContent_ = false;
  if (!result.captured) {
    ConsoleLine::print("⚠️ Screen content permission request failed: " + text::toStd(result.error));
    co_return;
  }
  const bool didCapture = result.width >= 1 && result.height > 0;
  ConsoleLine::print("🔑 Screen content capture result - width: " + std::to_string(result.width) +
                     ", height: " + std::to_string(result.height) + ", didCapture: " + flag(didCapture));
  if (!didCapture) co_return;
  hasScreenContentPermission_ = true;
  if (c_.defaults) c_.defaults->setBool(QString::fromLatin1(kScreenContentPermissionKey), true);
  emit permissionsChanged();
}

// ---------------------------------------------------------------------------------------------
// Memory folder

void CompanionManager::revealMemoryInFinder() {
  if (!c_.memoryStore) return;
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
  // The running thread was started with the old memory in its instructions.
  sharedCodexAppServerExecutor().invalidateSession();
}

// ---------------------------------------------------------------------------------------------
// Agent

CodexAppServerExecutor& CompanionManager::sharedCodexAppServerExecutor() {
  if (codexAppServerExecutor_) return *codexAppServerExecutor_;
  CodexAppServerExecutor::Options options;
  options.turnTimeout = std::chrono::seconds(300);
  options.timeoutInterruptGrace = std::chrono::seconds(5);
  options.clock = &clock_;
  if (c_.codexAppServerTransportFactory) {
    options.makeTransport = c_.codexAppServerTransportFactory;
  } else {
    // Without settings the launch falls back to the locator's defaults.
    static MemoryDefaultsStore noSettings;
    options.makeTransport =
        CodexAppServerTransportFactory::standard(FileProbe::local(), c_.defaults ? *c_.defaults : noSettings);
  }
  QPointer<CompanionManager> self(this);
  options.progressHandler = [self](const CodexAppServerTurnProgress& progress) {
    if (self) self->handleCodexAppServerProgress(progress);
  };
  options.approvalHandler = [self](CodexAppServerApprovalRequest request, std::stop_token) {
    return askCoordinator(self, std::move(request));
  };
  codexAppServerExecutor_ = std::make_shared<CodexAppServerExecutor>(std::move(options));
  return *codexAppServerExecutor_;
}

// ---------------------------------------------------------------------------------------------
// Shared operations

void CompanionManager::updateLatestResultSummary(const std::optional<QString>& summary) {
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
  if (!historyEnabled_()) return;
  const QString kept = text::trimmed(text);
  if (kept.isEmpty() || !c_.historyRecorder) return;
  c_.historyRecorder(role, kept);
}

void CompanionManager::capture(const KestrinAnalyticsEvent& event) {
  if (c_.analytics) c_.analytics->capture(event);
}

void CompanionManager::play(ZindoAudioCue cue, const std::optional<QString>& summary) {
  if (c_.audioFeedback) c_.audioFeedback->play(cue, summary);
}

// ---------------------------------------------------------------------------------------------
// Shortcut intake

void CompanionManager::handleShortcutTransition(ZindoPushToTalkShortcut::TaggedShortcutTransition transition) {
  using Transition = ZindoPushToTalkShortcut::ShortcutTransition;
  if (transition.kind == ZindoPushToTalkShortcut::ShortcutKind::command) {
    handleCommandShortcutTransition(transition.transition);
    return;
  }
  if (!systemDictationController_ && c_.makeSystemDictationController) {
    systemDictationController_ = c_.makeSystemDictationController(*this);
  }
  if (!systemDictationController_) return;
  if (transition.transition == Transition::pressed) systemDictationController_->handlePressed();
  if (transition.transition == Transition::released) systemDictationController_->handleReleased();
}

void CompanionManager::handleCommandShortcutTransition(ZindoPushToTalkShortcut::ShortcutTransition transition) {
  using Transition = ZindoPushToTalkShortcut::ShortcutTransition;
  switch (transition) {
    case Transition::none:
      return;
    case Transition::pressed: {
      if (c_.recorder && c_.recorder->isDictationInProgress()) return;
      setRunStatusListening();
      showOverlayIfHidden();
      pendingKeyboardShortcutStartTask_.cancel();
      if (!c_.recorder) return;
      QPointer<CompanionManager> self(this);
      auto submit = [self](const QString& transcript) {
        if (!self) return;
        self->lastTranscript_ = transcript;
        emit self->finalTranscriptReceived(transcript);
      };
      std::stop_source source;
      pendingKeyboardShortcutStartTask_ = spawn(
          c_.recorder->startPushToTalkFromKeyboardShortcut(QString(), [](const QString&) {}, submit, source.get_token()),
          source);
      return;
    }
    case Transition::released:
      setRunStatusTranscribing();
      pendingKeyboardShortcutStartTask_.cancel();
      pendingKeyboardShortcutStartTask_ = {};
      if (c_.recorder) c_.recorder->stopPushToTalkFromKeyboardShortcut();
      hideOverlay();
      return;
  }
}

void CompanionManager::showOverlayIfHidden() {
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
  if (c_.recorder->isFinalizingTranscript()) {
    setVoiceState(CompanionVoiceState::processing);
  } else if (c_.recorder->isRecordingFromKeyboardShortcut()) {
    setVoiceState(CompanionVoiceState::listening);
  } else if (c_.recorder->isPreparingToRecord()) {
    setVoiceState(CompanionVoiceState::processing);
  } else {
    setVoiceState(CompanionVoiceState::idle);
    if (!currentResponseTask_.valid() && isOverlayVisible_) hideOverlay();
  }
}

// ---------------------------------------------------------------------------------------------
// Run status

void CompanionManager::cancelIdleReturn() {
  runStatusIdleReturnTask_.cancel();
  runStatusIdleReturnTask_ = {};
}

void CompanionManager::cancelTranscribingWatchdog() {
  transcribingWatchdogTask_.cancel();
  transcribingWatchdogTask_ = {};
}

void CompanionManager::setRunStatusListening() {
  cancelIdleReturn();
  cancelTranscribingWatchdog();
  const bool wasListening = runStatus_.kind() == KestrinRunStatus::Kind::listening;
  setRunStatus(KestrinRunStatus::listening());
  if (!wasListening) play(ZindoAudioCue::recordingStarted);
}

void CompanionManager::setRunStatusTranscribing() {
  cancelIdleReturn();
  const bool wasTranscribing = runStatus_.kind() == KestrinRunStatus::Kind::transcribing;
  setRunStatus(KestrinRunStatus::transcribing());
  if (!wasTranscribing) play(ZindoAudioCue::recordingStopped);
  armTranscribingWatchdog();
}

void CompanionManager::armTranscribingWatchdog() {
  transcribingWatchdogTask_.cancel();
  std::stop_source source;
  transcribingWatchdogTask_ = spawn(transcribingWatchdog(source.get_token()), source);
}

Task<void> CompanionManager::transcribingWatchdog(std::stop_token token) {
  co_await sleepFor(clock_, timing_.transcribingWatchdog, token);
  if (token.stop_requested()) co_return;
  if (currentResponseTask_.valid() || activeTurn_) co_return;
  if (runStatus_.kind() == KestrinRunStatus::Kind::transcribing) setRunStatus(KestrinRunStatus::idle());
}

void CompanionManager::beginRunStatus() {
  cancelIdleReturn();
  cancelTranscribingWatchdog();
  setStreamText(QString());
  conversation_.closeAssistantEntry();
  setCurrentActivity(std::nullopt);
  setRunStatus(KestrinRunStatus::working(thinking()));
}

void CompanionManager::finishRun(const WorkspaceCommandResult& result) {
  updateLatestResultSummary(result.summary);
  if (text::trimmed(streamText_) != text::trimmed(result.summary)) {
    conversation_.updateAssistantEntry(result.summary);
  }
  recordHistory(QStringLiteral("assistant"), result.summary);
  const bool success = result.status == WorkspaceCommandResultStatus::succeeded;
  finishRunStatus(success);
  play(success ? ZindoAudioCue::runSucceeded : ZindoAudioCue::runFailed, result.summary);
}

void CompanionManager::finishRunStatus(bool success) {
  cancelIdleReturn();
  cancelTranscribingWatchdog();
  setCurrentActivity(std::nullopt);
  setRunStatus(KestrinRunStatus::finished(success));
  std::stop_source source;
  runStatusIdleReturnTask_ = spawn(idleReturn(source.get_token()), source);
}

Task<void> CompanionManager::idleReturn(std::stop_token token) {
  const WaitStatus slept = co_await sleepFor(clock_, timing_.finishedToIdle, token);
  if (slept == WaitStatus::Cancelled || token.stop_requested()) co_return;
  setRunStatus(KestrinRunStatus::idle());
  setStreamText(QString());
}

void CompanionManager::clearTurnBookkeeping() {
  activeTurn_.reset();
  approvedForActiveTurn_.clear();
  outstandingSteerTranscripts_.clear();
}

void CompanionManager::finishResponseTaskIfCurrent(const QUuid& id) {
  if (!responseTaskTracker_.finishIfCurrent(id)) return;
  setVoiceState(CompanionVoiceState::idle);
  currentResponseTask_ = {};
  clearTurnBookkeeping();
  noteAssistantTurnActivity();
}

// ---------------------------------------------------------------------------------------------
// System dictation

bool CompanionManager::canStartSystemDictationSession() const {
  return !currentResponseTask_.valid() && !pendingApproval_;
}

void CompanionManager::beginSystemDictationListening() {
  if (canStartSystemDictationSession()) {
    ownsSystemDictationRunStatus_ = true;
    setRunStatusListening();
  }
  showOverlayIfHidden();
}

void CompanionManager::beginSystemDictationProcessing() {
  if (ownsSystemDictationRunStatus_) {
    cancelIdleReturn();
    cancelTranscribingWatchdog();
    const bool wasListening = runStatus_.kind() == KestrinRunStatus::Kind::listening;
    const QString dictating = QString::fromUtf16(KestrinRunStatus::kDictating);
    setCurrentActivity(dictating);
    setRunStatus(KestrinRunStatus::working(dictating));
    if (wasListening) play(ZindoAudioCue::recordingStopped);
  }
  hideOverlay();
}

void CompanionManager::endSystemDictationRunStatus() {
  if (!ownsSystemDictationRunStatus_) return;
  ownsSystemDictationRunStatus_ = false;
  cancelIdleReturn();
  cancelTranscribingWatchdog();
  setCurrentActivity(std::nullopt);
  const auto kind = runStatus_.kind();
  const bool dictating =
      kind == KestrinRunStatus::Kind::working && runStatus_.text() == QString::fromUtf16(KestrinRunStatus::kDictating);
  if (kind == KestrinRunStatus::Kind::listening || kind == KestrinRunStatus::Kind::transcribing || dictating) {
    setRunStatus(KestrinRunStatus::idle());
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

QUuid CompanionManager::startResponseTask(Runner runner) {
  resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);
  currentResponseTask_.cancel();
  const QUuid id = responseTaskTracker_.begin();
  std::stop_source source;
  currentResponseTask_ = spawn(responseTask(id, std::move(runner), source.get_token()), source);
  noteAssistantTurnActivity();
  return id;
}

Task<void> CompanionManager::responseTask(QUuid id, Runner runner, std::stop_token token) {
  QPointer<CompanionManager> self(this);
  beginRunStatus();
  const WorkspaceCommandResult result = co_await runner(token);
  // Progress the turn reported before it returned is queued; let it land first.
  co_await afterQueuedEvents();
  if (!self) co_return;
  // A cancelled request (a newer one, Stop, New Chat, quit) drops its result: whoever cancelled
  // it owns the status.
  if (!token.stop_requested()) finishRun(result);
  finishResponseTaskIfCurrent(id);
}

void CompanionManager::handleCodexAppServerProgress(CodexAppServerTurnProgress progress) {
  QPointer<CompanionManager> self(this);
  postToMain([self, progress = std::move(progress)] {
    if (self) self->applyTurnProgress(progress);
  });
}

void CompanionManager::applyTurnProgress(const CodexAppServerTurnProgress& progress) {
  using P = CodexAppServerTurnProgress;
  if (const auto* started = std::get_if<P::TurnStarted>(&progress.value)) {
    // A start that arrives once its request has ended must not mark a finished turn live.
    if (!responseTaskTracker_.currentTaskID()) return;
    activeTurn_ = std::make_pair(started->threadID, started->turnID);
    approvedForActiveTurn_.clear();
  } else if (const auto* failed = std::get_if<P::SteerFailed>(&progress.value)) {
    outstandingSteerTranscripts_.erase(failed->requestID);
  } else if (const auto* delta = std::get_if<P::AgentMessageDelta>(&progress.value)) {
    const QString piece = text::toQString(delta->text);
    setStreamText(streamText_ + piece);
    conversation_.appendAssistantDelta(piece);
  } else if (const auto* tool = std::get_if<P::ToolCallStarted>(&progress.value)) {
    const QString name = text::toQString(tool->name);
    setCurrentActivity(name);
    setRunStatus(KestrinRunStatus::working(name));
  } else if (const auto* done = std::get_if<P::ToolCallCompleted>(&progress.value)) {
    if (currentActivity_ == text::toQString(done->name)) setCurrentActivity(std::nullopt);
  } else if (std::holds_alternative<P::TurnEnded>(progress.value)) {
    clearTurnBookkeeping();
  }
}

// ---------------------------------------------------------------------------------------------
// Approvals

Task<CodexAppServerApprovalDecision> CompanionManager::requestCodexAppServerApproval(
    CodexAppServerApprovalRequest request) {
  // Titles are fixed per kind, so the kind and detail say what exactly was accepted.
  ApprovalMemoryKey key{static_cast<int>(request.kind), request.title, request.detail};
  const QString title = text::toQString(request.title);
  if (approvalMemoryEnabled_() && approvedForActiveTurn_.contains(key)) {
    const QString line = QStringLiteral("approval: auto-accepted repeat '") + title + QStringLiteral("'");
    recordDebugEvent(line);
    KestrinDiagLog::log(line);
    co_return CodexAppServerApprovalDecision::accept;
  }

  auto [continuation, decision] = makeOneShot<CodexAppServerApprovalDecision>();
  resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel);
  pendingApproval_ = PendingApproval{std::move(continuation), std::move(key)};
  setPendingApprovalTitle(title);
  cancelIdleReturn();
  setRunStatus(KestrinRunStatus::needsApproval(title));
  capture(KestrinAnalyticsEvent::Plain::approvalRequested);
  recordDebugEvent(QStringLiteral("Waiting for App Server approval: ") + title);
  updateLatestResultSummary(text::toQString(request.detail));
  play(ZindoAudioCue::approvalPrompt);
  noteAssistantTurnActivity();

  // Nothing of the coordinator is touched after this wait: it may be gone, and then the dropped
  // continuation answers cancel.
  const std::optional<CodexAppServerApprovalDecision> answer = co_await decision.wait();
  co_return answer.value_or(CodexAppServerApprovalDecision::cancel);
}

bool CompanionManager::resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision decision) {
  if (!pendingApproval_) return false;
  PendingApproval pending = std::move(*pendingApproval_);
  pendingApproval_.reset();
  setPendingApprovalTitle(std::nullopt);
  setRunStatus(KestrinRunStatus::working(currentActivity_.value_or(thinking())));
  const bool accepted = decision == CodexAppServerApprovalDecision::accept;
  if (accepted) {
    approvedForActiveTurn_.insert(pending.memoryKey);
    recordDebugEvent(QStringLiteral("App Server approval accepted"));
  } else {
    recordDebugEvent(QStringLiteral("App Server approval cancelled"));
  }
  capture(KestrinAnalyticsEvent::ApprovalResolved{accepted});
  pending.continuation.send(decision);
  noteAssistantTurnActivity();
  return true;
}

void CompanionManager::acceptPendingApproval() {
  resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::accept);
}

void CompanionManager::cancelPendingApproval() {
  if (resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::cancel)) {
    updateLatestResultSummary(QStringLiteral("Cancelled."));
  }
}

void CompanionManager::cancelPendingCodexAppServerApprovalForStop() {
  if (!pendingApproval_) return;
  PendingApproval pending = std::move(*pendingApproval_);
  pendingApproval_.reset();
  setPendingApprovalTitle(std::nullopt);
  recordDebugEvent(QStringLiteral("App Server approval cancelled"));
  pending.continuation.send(CodexAppServerApprovalDecision::cancel);
  noteAssistantTurnActivity();
}

}  // namespace kestrin
