#include "core/requests/CompanionRequestLifecycle.h"

#include "agent_client/turns/CodexAppServerConversation.h"
#include "core/requests/CompanionApprovalBroker.h"
#include "core/stores/CompanionDebugLog.h"
#include "core/requests/CompanionRequestRunners.h"
#include "core/requests/CompanionRunStatusPresenter.h"
#include "core/stores/ConversationLog.h"
#include "core/requests/KestrinCommandRouter.h"
#include "support/MainThread.h"
#include "support/OneShot.h"
#include "support/Text.h"
#include "voice/cues/SpeechOutputing.h"

namespace kestrin {

namespace {

// The agent's retry message stands in the island's status line: one line, kept short.
constexpr int kRetryMessageMaxCharacters = 120;

using Delivery = CodexAppServerConversation::Delivery;

// Runs the rest of a coroutine on a later turn of the main event loop, behind everything posted
// before it (progress reports in particular).
Task<void> afterQueuedEvents() {
  auto channel = makeOneShot<bool>();
  OneShotSender<bool> sender = channel.first;
  OneShotReceiver<bool> receiver = channel.second;
  postToMain([sender]() mutable { sender.send(true); });
  co_await receiver.wait();
}

Task<WorkspaceCommandResult> failedWith(QString summary) {
  co_return WorkspaceCommandResult{std::move(summary), WorkspaceCommandResultStatus::failed};
}

Task<WorkspaceCommandResult> runAction(CompanionRequestRunners* runners, KestrinCommandAction action,
                                       std::stop_token token) {
  const WorkspaceCommandResult result = co_await runners->run(std::move(action), std::move(token));
  co_return result;
}

}  // namespace

CompanionRequestLifecycle::CompanionRequestLifecycle(Parts parts, Hooks hooks)
    : parts_(parts), hooks_(std::move(hooks)) {}

CompanionRequestLifecycle::~CompanionRequestLifecycle() {
  // Nothing resumes into a lifecycle that is gone: the response task checks after each wait.
  alive_.end();
  currentResponseTask_.cancel();
}

// ---------------------------------------------------------------------------------------------
// Texts and buttons

void CompanionRequestLifecycle::handleFinalTranscriptLocally(const QString& text, bool appendUserEntry) {
  if (!activeTurn_ || !parts_.agent.hasLiveTurn()) {
    routeFinalTranscriptAsNewTurn(text, appendUserEntry);
    return;
  }
  // The steer goes out behind the progress already queued, so the turn's text so far lands
  // before its "↪ " entry.
  QPointer<QObject> alive = alive_.watch();
  postToMain([this, alive, text, appendUserEntry] {
    if (alive) steer(text, appendUserEntry);
  });
}

void CompanionRequestLifecycle::steer(const QString& text, bool appendUserEntry) {
  if (parts_.agent.steer(text.toStdString()) != Delivery::sent) {
    // The connection failed or the turn ended meanwhile.
    hooks_.capture(KestrinAnalyticsEvent::Plain::steerFailed);
    hooks_.debugLine(QStringLiteral("Steer failed - starting a new turn"));
    routeFinalTranscriptAsNewTurn(text, appendUserEntry);
    return;
  }
  parts_.conversation.append(ConversationEntry::Role::user, QStringLiteral("↪ ") + text);
  hooks_.history(QStringLiteral("user"), text);
  hooks_.capture(KestrinAnalyticsEvent::Plain::steerSent);
  hooks_.capture(KestrinAnalyticsEvent::DictationCompleted{KestrinAnalyticsEvent::characterCount(text), true});
  parts_.conversation.closeAssistantEntry();
  hooks_.debugLine(QStringLiteral("Steered: ") + CompanionDebugLog::conciseLine(text));
  if (parts_.approvals.isPending()) {
    parts_.runStatus.showApprovalAgain(parts_.approvals.pendingTitle().value_or(QStringLiteral("Approval")));
  } else {
    parts_.runStatus.showWorkingAgain();
  }
}

void CompanionRequestLifecycle::routeFinalTranscriptAsNewTurn(const QString& text, bool appendUserEntry) {
  currentResponseTask_.cancel();
  parts_.approvals.answer(CodexAppServerApprovalDecision::cancel);
  lastTranscript_ = text;
  if (appendUserEntry) {
    parts_.conversation.append(ConversationEntry::Role::user, text);
    hooks_.history(QStringLiteral("user"), text);
  }
  parts_.conversation.closeAssistantEntry();
  hooks_.capture(KestrinAnalyticsEvent::DictationCompleted{KestrinAnalyticsEvent::characterCount(text), false});
  hooks_.debugLine(QStringLiteral("Transcript: ") + CompanionDebugLog::conciseLine(text));
  const KestrinCommandAction action = KestrinCommandRouter::route(text);
  hooks_.debugLine(QStringLiteral("Route: ") + action.debugLabel());
  startRoutedRequest(action);
}

void CompanionRequestLifecycle::submitTypedMessage(const QString& text) {
  const QString trimmed = text::trimmed(text);
  if (trimmed.isEmpty()) return;
  hooks_.capture(KestrinAnalyticsEvent::TypedMessageSent{KestrinAnalyticsEvent::characterCount(trimmed), false});
  handleFinalTranscriptLocally(trimmed, true);
}

void CompanionRequestLifecycle::resubmitEditedUserEntry(const QString& text) {
  const QString trimmed = text::trimmed(text);
  if (trimmed.isEmpty()) return;
  hooks_.capture(KestrinAnalyticsEvent::TypedMessageSent{KestrinAnalyticsEvent::characterCount(trimmed), true});
  bool appendUserEntry = true;
  if (!activeTurn_ && parts_.conversation.replaceLatestUserEntryTextIfUnanswered(trimmed)) {
    hooks_.history(QStringLiteral("user"), trimmed);
    appendUserEntry = false;
  }
  handleFinalTranscriptLocally(trimmed, appendUserEntry);
}

void CompanionRequestLifecycle::stopCurrentRun() {
  if (parts_.speech) parts_.speech->stopSpeaking();
  if (!currentResponseTask_.valid() && !parts_.approvals.isPending()) return;
  hooks_.capture(KestrinAnalyticsEvent::Plain::runStopped);
  if (activeTurn_ && parts_.agent.interrupt() == Delivery::sent) {
    // The turn ends when the agent reports it; its result finishes the run as usual.
    cancelPendingApprovalForStop();
    return;
  }
  stopByStartingNewThread();
}

void CompanionRequestLifecycle::stopByStartingNewThread() {
  parts_.agent.startNewThread();
  currentResponseTask_.cancel();
  forgetTurn();
  cancelPendingApprovalForStop();
  finishRun(WorkspaceCommandResult{QStringLiteral("Stopped."), WorkspaceCommandResultStatus::failed});
}

void CompanionRequestLifecycle::startNewChatSession() {
  currentResponseTask_.cancel();
  currentResponseTask_ = {};
  parts_.approvals.answer(CodexAppServerApprovalDecision::cancel);
  forgetTurn();
  parts_.conversation.removeAll();
  streamText_.clear();
  hooks_.resultSummary(std::nullopt);
  parts_.runStatus.resetToIdle();
  hooks_.capture(KestrinAnalyticsEvent::Plain::newChatStarted);
  hooks_.debugLine(QStringLiteral("New chat started"));
  hooks_.activityChanged();
  parts_.agent.startNewThread();
}

void CompanionRequestLifecycle::cancelPendingApprovalForStop() {
  if (parts_.approvals.cancelForStop()) hooks_.activityChanged();
}

// ---------------------------------------------------------------------------------------------
// Requests

QUuid CompanionRequestLifecycle::startResponseTask(Runner runner) { return startRequest(std::move(runner), true); }

void CompanionRequestLifecycle::startRoutedRequest(const KestrinCommandAction& action) {
  if (action.kind() == KestrinCommandAction::Kind::unsupported) {
    // A refusal ends as a failure without "Thinking…" first.
    const QString summary = action.text();
    startRequest([summary](std::stop_token) { return failedWith(summary); }, false);
    return;
  }
  CompanionRequestRunners* runners = &parts_.runners;
  startRequest([runners, action](std::stop_token token) { return runAction(runners, action, std::move(token)); },
               true);
}

QUuid CompanionRequestLifecycle::startRequest(Runner runner, bool showsThinking) {
  parts_.approvals.answer(CodexAppServerApprovalDecision::cancel);
  currentResponseTask_.cancel();
  const QUuid id = responseTaskTracker_.begin();
  std::stop_source source;
  currentResponseTask_ = spawn(responseTask(id, std::move(runner), showsThinking, source.get_token()), source);
  // Stop and a newer request forget this task while its turn may still unwind through the
  // executor; the conversation keeps the executor until it has.
  parts_.agent.outliveWith(currentResponseTask_);
  hooks_.activityChanged();
  return id;
}

Task<void> CompanionRequestLifecycle::responseTask(QUuid id, Runner runner, bool showsThinking,
                                                   std::stop_token token) {
  QPointer<QObject> alive = alive_.watch();
  hooks_.voiceState(CompanionVoiceState::processing);
  if (showsThinking) beginRun();
  const WorkspaceCommandResult result = co_await runner(token);
  // Progress the turn reported before it returned is queued; let it land first.
  co_await afterQueuedEvents();
  if (!alive) co_return;
  // A cancelled request (a newer one, Stop, New Chat, quit) drops its result: whoever cancelled
  // it owns the status.
  if (!token.stop_requested()) finishRun(result);
  finishResponseTaskIfCurrent(id);
}

void CompanionRequestLifecycle::beginRun() {
  streamText_.clear();
  parts_.conversation.closeAssistantEntry();
  parts_.runStatus.showThinking();
}

void CompanionRequestLifecycle::finishRun(const WorkspaceCommandResult& result) {
  hooks_.resultSummary(result.summary);
  if (text::trimmed(streamText_) != text::trimmed(result.summary)) {
    parts_.conversation.updateAssistantEntry(result.summary);
  }
  hooks_.history(QStringLiteral("assistant"), result.summary);
  parts_.runStatus.showFinished(result.status == WorkspaceCommandResultStatus::succeeded, result.summary);
}

void CompanionRequestLifecycle::finishResponseTaskIfCurrent(const QUuid& id) {
  if (!responseTaskTracker_.finishIfCurrent(id)) return;
  hooks_.voiceState(CompanionVoiceState::idle);
  currentResponseTask_ = {};
  forgetTurn();
  hooks_.activityChanged();
}

void CompanionRequestLifecycle::stop() {
  currentResponseTask_.cancel();
  currentResponseTask_ = {};
  parts_.approvals.answer(CodexAppServerApprovalDecision::cancel);
  forgetTurn();
}

void CompanionRequestLifecycle::forgetTurn() {
  activeTurn_ = false;
  parts_.approvals.forgetTurn();
}

// ---------------------------------------------------------------------------------------------
// The agent's progress

void CompanionRequestLifecycle::handleProgress(CodexAppServerTurnProgress progress) {
  QPointer<QObject> alive = alive_.watch();
  postToMain([this, alive, progress = std::move(progress)] {
    if (alive) applyProgress(progress);
  });
}

void CompanionRequestLifecycle::applyProgress(const CodexAppServerTurnProgress& progress) {
  using P = CodexAppServerTurnProgress;
  CompanionRunStatusPresenter& runStatus = parts_.runStatus;
  const bool requestCurrent = responseTaskTracker_.currentTaskID().has_value();
  if (std::holds_alternative<P::TurnStarted>(progress.value)) {
    // A start that arrives once its request has ended must not mark a finished turn live.
    if (!requestCurrent) return;
    activeTurn_ = true;
    parts_.approvals.forgetTurn();
  } else if (const auto* failed = std::get_if<P::SteerFailed>(&progress.value)) {
    // A steer of a turn that is over, or of a thread given up, is not retried.
    if (!activeTurn_) return;
    hooks_.capture(KestrinAnalyticsEvent::Plain::steerFailed);
    hooks_.debugLine(QStringLiteral("Steer failed - starting a new turn"));
    // Its "↪ " entry and its history line exist already.
    routeFinalTranscriptAsNewTurn(text::toQString(failed->steeredText), false);
  } else if (const auto* delta = std::get_if<P::AgentMessageDelta>(&progress.value)) {
    const QString piece = text::toQString(delta->text);
    streamText_ += piece;
    parts_.conversation.appendAssistantDelta(piece);
    if (requestCurrent) runStatus.noteAgentResumed();
  } else if (const auto* tool = std::get_if<P::ToolCallStarted>(&progress.value)) {
    runStatus.showToolStarted(text::toQString(tool->name));
  } else if (const auto* done = std::get_if<P::ToolCallCompleted>(&progress.value)) {
    runStatus.noteToolCompleted(text::toQString(done->name));
    if (requestCurrent) runStatus.noteAgentResumed();
  } else if (const auto* retrying = std::get_if<P::AgentRetrying>(&progress.value)) {
    const QString message =
        CompanionDebugLog::conciseLine(text::toQString(retrying->message), kRetryMessageMaxCharacters);
    hooks_.debugLine(QStringLiteral("Codex App Server retrying: ") + message);
    // A report that arrives once its request has ended must not cover the finished status.
    if (requestCurrent) runStatus.showAgentRetrying(message);
  } else if (std::holds_alternative<P::TurnEnded>(progress.value)) {
    forgetTurn();
  }
}

}  // namespace kestrin
