/*
 * Keeps the single run status the user sees and plays the audio cues that go with it, across the
 * command hold, a request, and system dictation. Every change goes through set, which drops a
 * stale retry message and reports the new status. Two cancellable timers run on the clock: one
 * returns a finished run to idle, the other returns a lingering transcribing status to idle. A
 * flag records whether dictation has taken the status, and the dictation methods act only while it
 * is set.
 */
#include "core/requests/CompanionRunStatusPresenter.h"

#include "support/Sleep.h"
#include "voice/cues/ZindoAudioFeedbacking.h"

namespace kestrin {

namespace {

QString thinking() { return QString::fromUtf16(KestrinRunStatus::kThinking); }
QString dictating() { return QString::fromUtf16(KestrinRunStatus::kDictating); }

}  // namespace

CompanionRunStatusPresenter::CompanionRunStatusPresenter(ZindoAudioFeedbacking* cues, Clock& clock, Options options,
                                                         Hooks hooks)
    : cues_(cues), clock_(clock), options_(options), hooks_(std::move(hooks)) {}

// Both timer tasks are cancelled before the members they read are destroyed.
CompanionRunStatusPresenter::~CompanionRunStatusPresenter() {
  idleReturnTask_.cancel();
  transcribingWatchdogTask_.cancel();
}

void CompanionRunStatusPresenter::set(const KestrinRunStatus& status) {
  status_ = status;
  // A retry message is kept only while the status is exactly working with that message. For
  // example, after a retry shows working("Reconnecting"), a tool start sets working("edit"), which
  // clears the message, so a later noteAgentResumed changes nothing.
  if (retryMessage_ && status_ != KestrinRunStatus::working(*retryMessage_)) retryMessage_.reset();
  if (hooks_.statusChanged) hooks_.statusChanged(status_);
}

void CompanionRunStatusPresenter::setActivity(const std::optional<QString>& activity) {
  // Unchanged activity returns early, so activityChanged fires only on a real change.
  if (activity_ == activity) return;
  activity_ = activity;
  if (hooks_.activityChanged) hooks_.activityChanged();
}

void CompanionRunStatusPresenter::play(ZindoAudioCue cue, const std::optional<QString>& summary) {
  if (cues_) cues_->play(cue, summary);
}

void CompanionRunStatusPresenter::cancelIdleReturn() {
  idleReturnTask_.cancel();
  // The handle is reset after cancelling, so a later cancel acts on an empty handle.
  idleReturnTask_ = {};
}

void CompanionRunStatusPresenter::cancelTranscribingWatchdog() {
  transcribingWatchdogTask_.cancel();
  transcribingWatchdogTask_ = {};
}

void CompanionRunStatusPresenter::cancelTimers() {
  cancelIdleReturn();
  cancelTranscribingWatchdog();
}

// ---------------------------------------------------------------------------------------------
// The command hold

void CompanionRunStatusPresenter::showListening() {
  cancelTimers();
  const bool wasListening = status_.kind() == KestrinRunStatus::Kind::listening;
  set(KestrinRunStatus::listening());
  // The cue plays only on entering listening; repeated calls are silent.
  if (!wasListening) play(ZindoAudioCue::recordingStarted);
}

void CompanionRunStatusPresenter::showTranscribing() {
  cancelIdleReturn();
  const bool wasTranscribing = status_.kind() == KestrinRunStatus::Kind::transcribing;
  set(KestrinRunStatus::transcribing());
  if (!wasTranscribing) play(ZindoAudioCue::recordingStopped);
  // Any earlier watchdog is cancelled first, so only one watchdog is ever pending.
  transcribingWatchdogTask_.cancel();
  std::stop_source source;
  transcribingWatchdogTask_ = spawn(transcribingWatchdog(source.get_token()), source);
}

Task<void> CompanionRunStatusPresenter::transcribingWatchdog(std::stop_token token) {
  co_await sleepFor(clock_, options_.transcribingWatchdog, token);
  if (token.stop_requested()) co_return;
  // The watchdog yields to a running request, and it also leaves alone any status that has already
  // moved past transcribing.
  if (hooks_.runInProgress && hooks_.runInProgress()) co_return;
  if (status_.kind() == KestrinRunStatus::Kind::transcribing) set(KestrinRunStatus::idle());
}

// ---------------------------------------------------------------------------------------------
// A request

void CompanionRunStatusPresenter::showThinking() {
  cancelTimers();
  setActivity(std::nullopt);
  set(KestrinRunStatus::working(thinking()));
}

void CompanionRunStatusPresenter::showToolStarted(const QString& name) {
  setActivity(name);
  set(KestrinRunStatus::working(name));
}

void CompanionRunStatusPresenter::noteToolCompleted(const QString& name) {
  if (activity_ == name) setActivity(std::nullopt);
}

void CompanionRunStatusPresenter::showAgentRetrying(const QString& message) {
  // A retry notice is shown only over a working status, and an empty message is ignored.
  if (status_.kind() != KestrinRunStatus::Kind::working || message.isEmpty()) return;
  set(KestrinRunStatus::working(message));
  retryMessage_ = message;
}

void CompanionRunStatusPresenter::noteAgentResumed() {
  if (retryMessage_) showWorkingAgain();
}

void CompanionRunStatusPresenter::showApproval(const QString& title) {
  cancelIdleReturn();
  set(KestrinRunStatus::needsApproval(title));
  play(ZindoAudioCue::approvalPrompt);
}

// When no tool is active, the status falls back to "Thinking…".
void CompanionRunStatusPresenter::showWorkingAgain() { set(KestrinRunStatus::working(activity_.value_or(thinking()))); }

void CompanionRunStatusPresenter::showApprovalAgain(const QString& title) { set(KestrinRunStatus::needsApproval(title)); }

void CompanionRunStatusPresenter::resetToIdle() {
  cancelTimers();
  setActivity(std::nullopt);
  set(KestrinRunStatus::idle());
}

void CompanionRunStatusPresenter::showFinished(bool success, const std::optional<QString>& summary) {
  cancelTimers();
  setActivity(std::nullopt);
  set(KestrinRunStatus::finished(success));
  std::stop_source source;
  // Starts the countdown to idle before the cue plays; a new status that cancels the timers stops
  // the countdown.
  idleReturnTask_ = spawn(idleReturn(source.get_token()), source);
  play(success ? ZindoAudioCue::runSucceeded : ZindoAudioCue::runFailed, summary);
}

Task<void> CompanionRunStatusPresenter::idleReturn(std::stop_token token) {
  const WaitStatus slept = co_await sleepFor(clock_, options_.finishedToIdle, token);
  // A cancelled sleep or a requested stop leaves the status as it is and does not call
  // returnedToIdle.
  if (slept == WaitStatus::Cancelled || token.stop_requested()) co_return;
  set(KestrinRunStatus::idle());
  if (hooks_.returnedToIdle) hooks_.returnedToIdle();
}

// ---------------------------------------------------------------------------------------------
// System dictation

void CompanionRunStatusPresenter::takeForDictation() {
  ownsDictationStatus_ = true;
  showListening();
}

void CompanionRunStatusPresenter::showDictating() {
  if (!ownsDictationStatus_) return;
  cancelTimers();
  const bool wasListening = status_.kind() == KestrinRunStatus::Kind::listening;
  setActivity(dictating());
  set(KestrinRunStatus::working(dictating()));
  // recordingStopped plays only when dictation takes over from listening.
  if (wasListening) play(ZindoAudioCue::recordingStopped);
}

void CompanionRunStatusPresenter::releaseFromDictation() {
  if (!ownsDictationStatus_) return;
  ownsDictationStatus_ = false;
  cancelTimers();
  setActivity(std::nullopt);
  const auto kind = status_.kind();
  // A dictating status is recognised by its working text. Release resets only listening,
  // transcribing or dictating, so a finished or approval status survives.
  const bool isDictating = kind == KestrinRunStatus::Kind::working && status_.text() == dictating();
  if (kind == KestrinRunStatus::Kind::listening || kind == KestrinRunStatus::Kind::transcribing || isDictating) {
    set(KestrinRunStatus::idle());
  }
}

}  // namespace kestrin
