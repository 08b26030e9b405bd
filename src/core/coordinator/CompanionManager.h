#pragma once
// The companion's one coordinator: the object the interface reads and calls. It publishes the run
// status, the pending approval, the conversation and the permission flags, and wires the concerns
// that keep them (below, under "concerns") to the shortcut monitor, the recorder and the agent.
// Everything here runs on the main thread.

#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "agent_client/protocol/CodexAppServerApprovalDecision.h"
#include "agent_client/protocol/CodexAppServerApprovalRequest.h"
#include "agent_client/turns/CodexAppServerConversation.h"
#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/turns/CodexAppServerTurnProgress.h"
#include "agent_client/turns/WorkspaceCommandResult.h"
#include "core/requests/CompanionAgentTools.h"
#include "core/requests/CompanionApprovalBroker.h"
#include "core/requests/CompanionComputerUse.h"
#include "core/stores/CompanionDebugLog.h"
#include "core/coordinator/CompanionPermissionMonitor.h"
#include "core/requests/CompanionRequestLifecycle.h"
#include "core/requests/CompanionRequestRunners.h"
#include "core/requests/CompanionRunStatusPresenter.h"
#include "core/coordinator/CompanionShortcutIntake.h"
#include "core/requests/CompanionVoiceState.h"
#include "core/stores/ConversationLog.h"
#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "core/requests/KestrinRunStatus.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

class DefaultsStore;
class GlobalPushToTalkShortcutMonitoring;
class KestrinMemoryStore;
class OverlayWindowManaging;
class PermissionChecking;
class SpeechOutputing;
class SystemDictationControlling;
struct SystemDictationAnalyticsEvent;
class WorkspaceSettingsStore;
class ZindoAudioFeedbacking;
class ZindoDictationManaging;

class CompanionManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(kestrin::KestrinRunStatus runStatus READ runStatus NOTIFY runStatusChanged)
  Q_PROPERTY(QString pendingApprovalTitle READ pendingApprovalTitleText NOTIFY pendingApprovalTitleChanged)
  Q_PROPERTY(kestrin::ConversationLog conversation READ conversation NOTIFY conversationChanged)
  Q_PROPERTY(double currentAudioPowerLevel READ currentAudioPowerLevel NOTIFY currentAudioPowerLevelChanged)
  Q_PROPERTY(bool hasAccessibilityPermission READ hasAccessibilityPermission NOTIFY permissionsChanged)
  Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY permissionsChanged)
  Q_PROPERTY(bool hasMicrophonePermission READ hasMicrophonePermission NOTIFY permissionsChanged)
  Q_PROPERTY(bool hasScreenContentPermission READ hasScreenContentPermission NOTIFY permissionsChanged)
  Q_PROPERTY(bool isAssistantTurnActive READ isAssistantTurnActive NOTIFY assistantTurnActiveChanged)

 public:
  // Every wait of the coordinator, with the product's values.
  struct Timing {
    // How often the permissions are read again while the companion runs.
    std::chrono::milliseconds permissionPollInterval{1500};
    // How long "transcribing" may stand with nothing started before it falls back to idle.
    std::chrono::milliseconds transcribingWatchdog{6000};
    // How long a finished run stays on screen.
    std::chrono::milliseconds finishedToIdle{4000};
    // How long one agent turn may run before it is interrupted.
    std::chrono::milliseconds agentTurnTimeout{300'000};
    // How long an interrupted agent turn gets to end before its connection is dropped.
    std::chrono::milliseconds agentInterruptGrace{5'000};
  };

  // Collaborators the application delegate builds and owns; they outlive the coordinator.
  struct Collaborators {
    DefaultsStore* defaults = nullptr;  // the user's settings
    WorkspaceSettingsStore* workspaceSettingsStore = nullptr;
    KestrinMemoryStore* memoryStore = nullptr;
    ZindoDictationManaging* recorder = nullptr;
    GlobalPushToTalkShortcutMonitoring* shortcutMonitor = nullptr;
    OverlayWindowManaging* overlayWindowManager = nullptr;
    ZindoAudioFeedbacking* audioFeedback = nullptr;
    PermissionChecking* permissions = nullptr;
    KestrinAnalyticsCapturing* analytics = nullptr;  // none: events are dropped
    Clock* clock = nullptr;                          // none: the real clock
    // Appends one line to the history file. Default: a history store in the default data folder,
    // made on the first line.
    std::function<void(const QString& role, const QString& text)> historyRecorder;
    // Default: the persistentHistoryEnabled setting (off when absent).
    std::function<bool()> historyEnabled;
    // Default: on unless approvalMemoryDisabled is set.
    std::function<bool()> approvalMemoryEnabled;
    // Builds the system dictation controller on the first dictation transition. None: dictation
    // transitions are ignored.
    std::function<std::unique_ptr<SystemDictationControlling>(CompanionManager&)> makeSystemDictationController;
    // Opens a file manager window on a folder. None: nothing opens.
    std::function<void(const QString& folder)> revealFolder;
    // Starts the agent child of the shared executor. None: the agent executable in app-server mode.
    CodexAppServerSessionStore::TransportFactory codexAppServerTransportFactory;
    // The voice that reads results back; Stop silences it. None: nothing to silence.
    SpeechOutputing* speechOutput = nullptr;
    // The six tools offered to the agent and their handlers. None: standardCompanionAgentTools.
    std::optional<CompanionAgentTools::Handlers> agentTools;
    // Where the Computer Use plug-in is and whether it can serve. Its defaults store, when none
    // is given, is the coordinator's.
    CompanionComputerUse::Options computerUse;
    // What the request runners use besides the agent: the toast, the selection and frontmost app,
    // the screen capture, git, and the test override of the screen request.
    CompanionRequestRunners::Options requests;
  };

  // What a request runs: given a stop token, one result; never throws.
  using Runner = CompanionRequestLifecycle::Runner;

  explicit CompanionManager(Collaborators collaborators, QObject* parent = nullptr);
  CompanionManager(Collaborators collaborators, Timing timing, QObject* parent = nullptr);
  ~CompanionManager() override;

  // --- lifecycle
  void start();
  void stop();

  // --- published state
  const KestrinRunStatus& runStatus() const { return runStatus_.status(); }
  const std::optional<QString>& pendingApprovalTitle() const { return approvals_.pendingTitle(); }
  QString pendingApprovalTitleText() const { return pendingApprovalTitle().value_or(QString()); }
  // The pending approval's detail (the command it would run); announced with the title.
  std::optional<QString> pendingApprovalDetail() const { return approvals_.pendingDetail(); }
  double currentAudioPowerLevel() const { return currentAudioPowerLevel_; }
  bool hasAccessibilityPermission() const { return permissions_.flags().accessibility; }
  bool hasScreenRecordingPermission() const { return permissions_.flags().screenRecording; }
  bool hasMicrophonePermission() const { return permissions_.flags().microphone; }
  bool hasScreenContentPermission() const { return permissions_.flags().screenContent; }
  CompanionVoiceState voiceState() const { return voiceState_; }
  const std::optional<QString>& lastTranscript() const { return requests_.lastTranscript(); }
  const std::optional<QString>& latestResultSummary() const { return latestResultSummary_; }
  const QString& streamText() const { return requests_.streamText(); }
  const std::optional<QString>& currentActivity() const { return runStatus_.activity(); }
  bool isOverlayVisible() const { return isOverlayVisible_; }
  bool isRequestingScreenContent() const { return permissions_.isRequestingScreenContent(); }
  const ConversationLog& conversation() const { return conversation_; }
  const CompanionDebugLog& debugLog() const { return debugLog_; }

  // --- derived state
  bool allPermissionsGranted() const { return permissions_.allGranted(); }
  // "Microphone", "Accessibility", "Screen Recording", "Screen Content": the ones not granted.
  QStringList missingPermissionNames() const { return permissions_.missingNames(); }
  // A request runs or an approval waits for the user.
  bool isAssistantTurnActive() const;
  bool canStopCurrentRun() const { return isAssistantTurnActive(); }
  std::optional<QUuid> editableUserEntryID() const { return conversation_.latestUserEntryID(); }
  std::optional<QUuid> currentTurnToken() const { return requests_.currentTurnToken(); }
  // The agent reported the request's turn as started and not yet as ended.
  bool hasActiveTurn() const { return requests_.hasActiveTurn(); }

  // --- permissions
  // Reads the permissions again now (a read already under way is not doubled).
  void refreshAllPermissions() { permissions_.refresh(); }
  // Starts the user's test capture that grants Screen Content; a second call while one runs does nothing.
  void requestScreenContentPermission() { permissions_.requestScreenContent(); }

  // --- memory folder
  void revealMemoryInFinder();
  // Deletes the memory files and drops the agent's session, so the next turn starts a thread
  // with fresh instructions.
  void clearMemory();

  // --- agent
  // The one conversation with the agent every turn of the coordinator runs on, kept for the
  // coordinator's life; its executor is made on first use. Its approvals come to
  // requestCodexAppServerApproval and its progress to handleCodexAppServerProgress.
  CodexAppServerConversation& agentConversation() { return *agent_; }
  CodexAppServerExecutor& sharedCodexAppServerExecutor() { return agent_->executor(); }
  // A request's turn runs on a connection to the agent.
  bool hasLiveCodexAppServerTransport() const { return agent_->hasLiveConnection(); }

  // The chosen workspace folder when it names an existing folder, else the home folder.
  QString codexAppServerWorkingDirectory() const;

  // --- requests
  // Starts the response task of a new request: cancels the previous one and any pending approval,
  // shows "Thinking…", runs the runner and ends the run with its result. Returns the request id.
  QUuid startResponseTask(Runner runner) { return requests_.startResponseTask(std::move(runner)); }
  // --- typed messages, and the island's buttons
  // The island composer's text; blank text does nothing.
  void submitTypedMessage(const QString& text) { requests_.submitTypedMessage(text); }
  // The new text of the latest user entry after the user edited it.
  void resubmitEditedUserEntry(const QString& text) { requests_.resubmitEditedUserEntry(text); }
  // Stop: silences the voice, then interrupts the live turn or drops the agent's thread.
  void stopCurrentRun() { requests_.stopCurrentRun(); }
  // New Chat: ends the request, empties the conversation; the next request starts a new thread.
  void startNewChatSession() { requests_.startNewChatSession(); }

  // Progress of the running agent turn. Applied in order on a later turn of the event loop, on the
  // same queue that ends requests, so a request's end never overtakes its own progress.
  void handleCodexAppServerProgress(CodexAppServerTurnProgress progress) {
    requests_.handleProgress(std::move(progress));
  }

  // --- system dictation, through the closures handed to the dictation controller
  // Takes the status for the session when nothing else is active, and shows the overlay.
  void beginSystemDictationListening();
  // The recording ended: "Dictating…" while the text is being prepared, and the overlay hidden.
  void beginSystemDictationProcessing();
  // Gives the status back, unless a request took it meanwhile.
  void endSystemDictationRunStatus();
  // No request runs and no approval waits.
  bool canStartSystemDictationSession() const;
  // The dictation controller's report, sent as its analytics event.
  void trackSystemDictation(const SystemDictationAnalyticsEvent& event);
  // The dictation toast, for 1.5 s (nothing without a toast).
  void presentSystemDictationHUD(const QString& text);

  // --- approvals
  // The agent's approval handler: suspends until the user answers or the approval is cancelled.
  // Resumed exactly once; a coordinator that goes away answers cancel.
  Task<CodexAppServerApprovalDecision> requestCodexAppServerApproval(CodexAppServerApprovalRequest request);
  // True when an approval was pending and has been answered with decision.
  bool resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision decision);
  void acceptPendingApproval() { resolvePendingCodexAppServerApproval(CodexAppServerApprovalDecision::accept); }
  void cancelPendingApproval();
  // Stop's silent cancellation: no status, memory or analytics change.
  void cancelPendingCodexAppServerApprovalForStop();

 signals:
  // Emitted on every assignment, repeats included: the island re-opens on a repeated request.
  void runStatusChanged(kestrin::KestrinRunStatus status);
  void pendingApprovalTitleChanged();
  void currentAudioPowerLevelChanged(double level);
  void permissionsChanged();
  void assistantTurnActiveChanged(bool active);
  void conversationChanged();
  // The recorder handed over the final transcript of a command hold.
  void finalTranscriptReceived(const QString& transcript);

 private:
  // --- setters of the published state
  void setVoiceState(CompanionVoiceState state) { voiceState_ = state; }
  void setOverlayVisible(bool visible) { isOverlayVisible_ = visible; }
  void updateLatestResultSummary(const std::optional<QString>& summary);
  void noteAssistantTurnActivity();

  // --- wiring of the concerns
  CompanionPermissionMonitor::Hooks permissionHooks();
  CompanionRunStatusPresenter::Hooks runStatusHooks();
  CompanionApprovalBroker::Hooks approvalHooks();
  CompanionShortcutIntake::Hooks shortcutHooks();
  CodexAppServerConversation::Options agentOptions();
  CompanionRequestRunners::Hooks runnerHooks();
  CompanionRequestRunners::Options runnerOptions();
  CompanionRequestLifecycle::Parts requestParts();
  CompanionRequestLifecycle::Hooks requestHooks();
  void showApproval(const CodexAppServerApprovalRequest& request);
  void noteApprovalAnswered(bool accepted);

  // --- recorder and overlay
  void applyRecorderFlags();
  void showOverlayIfHidden();
  void hideOverlay();

  // --- small helpers
  void recordDebugEvent(const QString& line);
  void recordHistory(const QString& role, const QString& text);
  void capture(const KestrinAnalyticsEvent& event);

  Collaborators c_;
  Timing timing_;
  Clock& clock_;
  std::function<bool()> historyEnabled_;
  std::function<bool()> approvalMemoryEnabled_;

  // --- concerns, each in its own class
  CompanionPermissionMonitor permissions_;  // the four flags, the poll and the screen-content probe
  CompanionRunStatusPresenter runStatus_;   // run status, activity, cues, idle return, watchdog
  CompanionApprovalBroker approvals_;       // the pending approval and the per-turn memory
  std::shared_ptr<CompanionComputerUse> computerUse_;  // the plug-in, read afresh at every use
  std::shared_ptr<CompanionAgentTools> tools_;         // the six tools and their routing

  // --- published state kept here
  double currentAudioPowerLevel_ = 0;
  CompanionVoiceState voiceState_ = CompanionVoiceState::idle;
  std::optional<QString> latestResultSummary_;
  bool isOverlayVisible_ = false;
  ConversationLog conversation_;
  CompanionDebugLog debugLog_;
  bool lastAssistantTurnActive_ = false;

  // --- the agent and the requests
  std::unique_ptr<CodexAppServerConversation> agent_;  // the thread and its live turn
  CompanionRequestRunners runners_;                    // one routed request to one result
  CompanionRequestLifecycle requests_;                 // from the text to the result, Stop, New Chat

  // --- voice intake
  bool started_ = false;
  CompanionShortcutIntake shortcuts_;  // the command hold and the dictation shortcut
  QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace kestrin

Q_DECLARE_METATYPE(kestrin::ConversationLog)
