#pragma once
// Owns the run status the island shows and the cue that goes with each change: the hold, the
// request and its approvals, the finished run's timed return to idle, and system dictation's turn.

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/requests/KestrinRunStatus.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "support/Task.h"
#include "voice/cues/ZindoAudioCue.h"

namespace kestrin {

class ZindoAudioFeedbacking;

class CompanionRunStatusPresenter {
 public:
  struct Options {
    // How long "transcribing" may stand with nothing started before it falls back to idle.
    std::chrono::milliseconds transcribingWatchdog{6000};
    // How long a finished run stays on screen.
    std::chrono::milliseconds finishedToIdle{4000};
  };

  struct Hooks {
    // Every assignment, repeats included: the island re-opens on a repeated request.
    std::function<void(const KestrinRunStatus& status)> statusChanged;
    std::function<void()> activityChanged;
    // A finished run's time on screen ended and the status went back to idle.
    std::function<void()> returnedToIdle;
    // A request runs or an agent turn is live: "transcribing" then is not left standing alone.
    std::function<bool()> runInProgress;
  };

  // cues may be null (nothing plays); cues and clock outlive this.
  CompanionRunStatusPresenter(ZindoAudioFeedbacking* cues, Clock& clock, Options options, Hooks hooks);
  ~CompanionRunStatusPresenter();
  CompanionRunStatusPresenter(const CompanionRunStatusPresenter&) = delete;
  CompanionRunStatusPresenter& operator=(const CompanionRunStatusPresenter&) = delete;

  const KestrinRunStatus& status() const { return status_; }
  // The tool running now, or "Dictating…" while dictated text is prepared.
  const std::optional<QString>& activity() const { return activity_; }
  bool ownsDictationStatus() const { return ownsDictationStatus_; }

  // --- the command hold
  // Listening; the start cue only when it was not listening already.
  void showListening();
  // Transcribing; the stop cue only when it was not already. Falls back to idle after the
  // watchdog unless a run is in progress by then; every call re-arms it.
  void showTranscribing();

  // --- a request
  // "Thinking…" with no activity; ends both timers.
  void showThinking();
  void showToolStarted(const QString& name);
  // Clears the activity only when it is that tool's.
  void noteToolCompleted(const QString& name);
  // The agent's own message while it retries by itself (such as "Reconnecting... 2/5"), in place
  // of the working text. Only while working: an approval, a hold or a finished run keeps its status.
  void showAgentRetrying(const QString& message);
  // The turn moved on (text streamed, a tool ran): a retry message still shown gives way to the
  // running tool or "Thinking…".
  void noteAgentResumed();
  // Waiting for the user, with the prompt cue; a finished run's return to idle is called off.
  void showApproval(const QString& title);
  // The approval was answered: back to the running tool, or "Thinking…".
  void showWorkingAgain();
  // Back to the approval still waiting (after a steer), without the prompt cue.
  void showApprovalAgain(const QString& title);
  // The run's end, with its cue and the summary read back; idle once finishedToIdle has passed.
  void showFinished(bool success, const std::optional<QString>& summary);

  // --- system dictation
  // Takes the status for a dictation session and shows listening.
  void takeForDictation();
  // "Dictating…" while the text is prepared, with the stop cue after listening. Only when owned.
  void showDictating();
  // Gives the status back: idle unless something else took it meanwhile. Only when owned.
  void releaseFromDictation();

  // Ends both timers (stop).
  void cancelTimers();
  // A new chat: both timers ended, no activity, idle.
  void resetToIdle();

 private:
  void set(const KestrinRunStatus& status);
  void setActivity(const std::optional<QString>& activity);
  void play(ZindoAudioCue cue, const std::optional<QString>& summary = std::nullopt);
  void cancelIdleReturn();
  void cancelTranscribingWatchdog();
  // Each takes its own stop token and touches nothing of the presenter once it fired.
  Task<void> transcribingWatchdog(std::stop_token token);
  Task<void> idleReturn(std::stop_token token);

  ZindoAudioFeedbacking* cues_;
  Clock& clock_;
  Options options_;
  Hooks hooks_;

  KestrinRunStatus status_;
  std::optional<QString> activity_;
  // The agent's retry message while it is the working text.
  std::optional<QString> retryMessage_;
  bool ownsDictationStatus_ = false;
  SpawnHandle idleReturnTask_;
  SpawnHandle transcribingWatchdogTask_;
};

}  // namespace kestrin
