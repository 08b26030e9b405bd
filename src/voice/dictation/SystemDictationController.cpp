/*
 * Runs one push-to-talk dictation from key press to pasted text. An accepted press makes a Run
 * that holds the frontmost process and app context, and starts listening. At the same time,
 * readTarget reads whether the focused field is a password field and, in edit mode, its selection.
 * The release stops listening, then either ends the run at once or waits for the final transcript.
 * holdEnded can also end a run that got no transcript. handleFinalTranscript picks one of four
 * paths: raw paste into a password field, a spoken edit of the selection, a raw paste later
 * replaced by the cleaned text, or clean-then-paste. Each path reports one analytics event, and
 * finishPipeline then clears run_. The coroutines take the controller as a raw pointer plus an
 * alive watch, and recheck the watch after every await before touching the controller.
 */
#include "voice/dictation/SystemDictationController.h"

#include "support/KestrinLogging.h"
#include "support/Sleep.h"
#include "voice/dictation/DictationEditSplicePlanner.h"
#include "voice/dictation/DictationFormatterResult.h"
#include "voice/dictation/DictationPastePreparationOutcome.h"
#include "voice/dictation/DictationSelectionEditing.h"
#include "voice/dictation/DictationTextFormatting.h"
#include "voice/dictation/DictationTextInserting.h"
#include "voice/dictation/DictationTextReplacing.h"
#include "voice/dictation/SystemDictationListening.h"

namespace kestrin {

namespace {

// The HUD text for a paste that failed while the text still went onto the clipboard.
const QString copiedToClipboardText = QStringLiteral("Copied to clipboard");
// Neither pasted nor copied: the user must not go looking for the text on the clipboard.
const QString clipboardUnavailableText = QStringLiteral("Couldn't paste or copy the text");

// Log form of an optional process ID: "nil" when no process was captured at the press.
QString pidText(const std::optional<qint64>& pid) { return pid ? QString::number(*pid) : QStringLiteral("nil"); }

// Characters as a person counts them: code points, not UTF-16 units.
qint64 characterCount(const QString& text) { return text.toUcs4().size(); }

// Writes to the voice log category without quotes around the text.
void diag(const QString& line) { qCDebug(kestrinVoiceLog).noquote() << line; }

// The report of a dictation whose paste failed: on the clipboard, or, when the clipboard could not
// be taken, neither there nor in the target.
SystemDictationAnalyticsEvent notPastedEvent(DictationInsertionOutcome outcome, qint64 formatMs, qint64 totalMs,
                                             const QString& replacement) {
  using Event = SystemDictationAnalyticsEvent;
  // Only clipboardUnavailable gets its own event. Every other outcome passed in, leftOnClipboard
  // included, is reported as copied; callers pass only outcomes other than pasted.
  if (outcome == DictationInsertionOutcome::clipboardUnavailable) {
    return {Event::ClipboardUnavailable{formatMs, totalMs, replacement}};
  }
  return {Event::CopiedToClipboard{formatMs, totalMs, replacement}};
}

// The edit outcome word of a rewritten text that could not be pasted.
QString notPastedEditOutcome(DictationInsertionOutcome outcome) {
  // The same split as notPastedEvent, in the edit event's outcome words.
  return outcome == DictationInsertionOutcome::clipboardUnavailable ? QStringLiteral("clipboard_unavailable")
                                                                    : QStringLiteral("copied_to_clipboard");
}

}  // namespace

// What one accepted press is about; every step of its pipeline reads its target from here.
struct SystemDictationController::Run {
  // Taken from ++nextRunId_, so the first run is 1.
  quint64 id = 0;
  // Captured at the press; every paste of this run aims at this process, even if the focus has
  // moved since.
  std::optional<qint64> targetProcessID;
  // Also captured at the press. The formatter gets this context, not the one frontmost when the
  // transcript arrives.
  std::optional<DictationAppContext> targetAppContext;
  // Set only in edit mode, outside password fields, when usableSnapshot accepts the read; when
  // set, the transcript goes to the edit flow.
  std::optional<DictationSelectionSnapshot> targetSelection;
  bool passwordField = false;
  // handleFinalTranscript polls this flag before it picks a path.
  bool targetRead = false;  // the selection and the field's kind have been read
  // Set on the first step of handleFinalTranscript. Once set, handleReleased, awaitFinalTranscript
  // and holdEnded leave the run alone.
  bool didBeginFinalTranscriptHandling = false;
  // A transcript for a run that gave up is copied to the clipboard instead of being pasted.
  bool gaveUp = false;  // the pipeline finished without a transcript
  // readTarget and handleFinalTranscript wait on this source's token.
  std::stop_source stop;  // ends the run's waits when the controller goes
};

// Only references to the collaborators are kept, so the listener, formatter, inserter, replacer
// and selection editor must outlive the controller.
SystemDictationController::SystemDictationController(SystemDictationListening& listener,
                                                     DictationTextFormatting& formatter,
                                                     DictationTextInserting& inserter, DictationTextReplacing& replacer,
                                                     DictationSelectionEditing& selectionEditor, Closures closures,
                                                     Clock& clock)
    : listener_(listener),
      formatter_(formatter),
      inserter_(inserter),
      replacer_(replacer),
      selectionEditor_(selectionEditor),
      c_(std::move(closures)),
      clock_(clock) {}

// Cancels the start and final-wait tasks and stops the current run's waits. Other spawned
// coroutines end at their next alive check.
SystemDictationController::~SystemDictationController() {
  pendingStartTask_.cancel();
  awaitingFinalTranscriptTask_.cancel();
  if (run_) run_->stop.request_stop();
}

// Without a clock every time point is the same default value, so all reported durations come out
// as 0.
Clock::TimePoint SystemDictationController::now() const {
  Clock* clock = clock_.get();
  return clock ? clock->now() : Clock::TimePoint{};
}

// The cast truncates: a 1.9 ms span gives 1.
qint64 SystemDictationController::milliseconds(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// "unknown" when no app context was captured at the press.
QString SystemDictationController::appCategoryWord(const Run& run) const {
  if (!run.targetAppContext) return QStringLiteral("unknown");
  return dictationAppCategoryRawValue(run.targetAppContext->category());
}

void SystemDictationController::handlePressed() {
  // The press is refused while the listener records, while a run is still live, or when
  // canStartSession says no. pressAccepted_ is not touched then, so this press's release is
  // ignored.
  if (listener_.isDictationInProgress() || run_ || (c_.canStartSession && !c_.canStartSession())) return;

  // A run_ of null means the previous run has ended, so any wait it left is dropped.
  awaitingFinalTranscriptTask_.cancel();
  awaitingFinalTranscriptTask_ = {};
  pressAccepted_ = true;

  auto run = std::make_shared<Run>();
  run->id = ++nextRunId_;
  if (c_.frontmostProcessID) run->targetProcessID = c_.frontmostProcessID();
  if (c_.frontmostAppContext) run->targetAppContext = c_.frontmostAppContext();
  run_ = run;

  // The selection (edit mode) and whether the field takes secrets are read off the main thread
  // while the recording starts; the transcript's handling waits for them.
  const bool editMode = c_.editModeEnabled && c_.editModeEnabled();
  // The target read is not held in a task member, so the cancel calls below never reach it. Only
  // the run's stop token ends it.
  spawn(readTarget(alive_.watch(), this, run, editMode, run->stop.get_token()));

  if (c_.showOverlay) c_.showOverlay();
  // Readies the formatter during the recording so the first turn need not wait for it.
  formatter_.prewarm();
  if (c_.trackAnalytics) c_.trackAnalytics({SystemDictationAnalyticsEvent::Started{}});

  pendingStartTask_.cancel();
  std::stop_source source;
  // The task keeps the stop source, so the release and the destructor can cancel a start still
  // under way.
  pendingStartTask_ = spawn(startListening(alive_.watch(), this, run, source.get_token()), source);
}

void SystemDictationController::handleReleased() {
  // Only the release of the accepted press counts: a press refused while a pipeline runs must
  // not end that pipeline.
  if (!pressAccepted_) return;
  // Cleared first, so a second release event for the same press returns at the check above.
  pressAccepted_ = false;

  pendingStartTask_.cancel();
  pendingStartTask_ = {};
  // Read before stopListening, to know whether a recording was running at the release.
  const bool wasInProgress = listener_.isDictationInProgress();
  listener_.stopListening();
  if (c_.hideOverlay) c_.hideOverlay();

  std::shared_ptr<Run> run = run_;
  // Once handling of the transcript has begun, that handling finishes the run.
  if (!run || run->didBeginFinalTranscriptHandling) return;
  // Nothing was recording, so no transcript will come: the run ends here and is marked as given
  // up.
  if (!wasInProgress) {
    finishPipeline(run);
    return;
  }
  awaitingFinalTranscriptTask_.cancel();
  std::stop_source source;
  // Gives the recognizer finalTranscriptWait to deliver. If nothing arrives by then,
  // awaitFinalTranscript ends the run.
  awaitingFinalTranscriptTask_ = spawn(awaitFinalTranscript(alive_.watch(), this, run, source.get_token()), source);
}

Task<void> SystemDictationController::startListening(QPointer<QObject> alive, SystemDictationController* self,
                                                     std::shared_ptr<Run> run, std::stop_token token) {
  QPointer<QObject> weakAlive = alive;
  // The callbacks keep their run: a transcript that comes after the run gave up still has to be
  // told apart from the next run's.
  auto submit = [weakAlive, self, run](const QString& transcript) {
    if (weakAlive) self->transcriptArrived(run, transcript);
  };
  auto ended = [weakAlive, self, run] {
    if (weakAlive) self->holdEnded(run);
  };
  // The listener's first callback is given a no-op; only the submitted transcript and the end of
  // the hold are used.
  co_await self->listener_.startListening([](const QString&) {}, submit, ended, token);
}

Task<void> SystemDictationController::readTarget(QPointer<QObject> alive, SystemDictationController* self,
                                                 std::shared_ptr<Run> run, bool editMode, std::stop_token token) {
  const std::optional<qint64> pid = run->targetProcessID;
  const bool password = co_await self->replacer_.isPasswordField(pid, token);
  // The controller may be gone once the read returns, so nothing is written to it or through it.
  if (!alive) co_return;
  run->passwordField = password;
  // In a password field the selection is never read, so no secret can reach formatEdit.
  if (editMode && !password) {
    std::optional<DictationSelectionSnapshot> selection = co_await self->selectionEditor_.readSelection(pid, token);
    if (!alive) co_return;
    // usableSnapshot may reject the snapshot. The selection is then empty, and the transcript goes
    // to a plain insert.
    run->targetSelection = DictationEditSplicePlanner::usableSnapshot(selection);
  } else if (editMode) {
    // Edit mode in a password field: any selection is cleared, so the password path is the one
    // taken.
    run->targetSelection.reset();
  }
  // Not reached when the controller went during a read, and stays false while a read hangs;
  // handleFinalTranscript then stops waiting after its limit.
  run->targetRead = true;
}

Task<void> SystemDictationController::awaitFinalTranscript(QPointer<QObject> alive,
                                                           SystemDictationController* self, std::shared_ptr<Run> run,
                                                           std::stop_token token) {
  const WaitStatus status = co_await sleepFor(self->clock_, finalTranscriptWait, token);
  // A stopped or cancelled sleep leaves the run as it is.
  if (status != WaitStatus::Done || !alive) co_return;
  // The transcript came in during the wait and now owns the run.
  if (run->didBeginFinalTranscriptHandling) co_return;
  self->finishPipeline(run);
}

void SystemDictationController::holdEnded(const std::shared_ptr<Run>& run) {
  // The recorder is done with the hold. Without a transcript, and once the key is up, the run is
  // over; while the key is still held its release finishes it.
  if (run != run_ || run->didBeginFinalTranscriptHandling || pressAccepted_) return;
  awaitingFinalTranscriptTask_.cancel();
  awaitingFinalTranscriptTask_ = {};
  finishPipeline(run);
}

void SystemDictationController::transcriptArrived(std::shared_ptr<Run> run, const QString& transcript) {
  // A transcript whose run gave up or was replaced belongs to no live run.
  if (run->gaveUp || run != run_) {
    // Its run already gave up: the application in front now is not the one the user spoke to.
    const QString text = transcript.trimmed();
    diag(QStringLiteral("systemDictation: late transcript chars=%1 → clipboard").arg(characterCount(text)));
    // A late transcript that is empty after trimming is dropped without a HUD message.
    if (text.isEmpty()) return;
    spawn(copyLateTranscript(alive_.watch(), this, text));
    return;
  }
  // The run's stop token lets the destructor cut the handling's waits short.
  spawn(handleFinalTranscript(alive_.watch(), this, run, transcript, run->stop.get_token()));
}

Task<void> SystemDictationController::copyLateTranscript(QPointer<QObject> alive, SystemDictationController* self,
                                                         QString text) {
  bool copied = false;
  // With no copy closure the copy counts as failed, and the HUD says the text was neither pasted
  // nor copied.
  if (self->c_.copyToClipboard) copied = co_await self->c_.copyToClipboard(std::move(text));
  if (!alive) co_return;
  self->presentNotPasted(copied ? DictationInsertionOutcome::leftOnClipboard
                                : DictationInsertionOutcome::clipboardUnavailable);
}

void SystemDictationController::presentNotPasted(DictationInsertionOutcome outcome) {
  // A successful paste needs no message.
  if (outcome == DictationInsertionOutcome::pasted) return;
  const bool onClipboard = outcome == DictationInsertionOutcome::leftOnClipboard;
  if (!onClipboard) diag(QStringLiteral("systemDictation: text neither pasted nor copied"));
  if (c_.presentHUD) c_.presentHUD(onClipboard ? copiedToClipboardText : clipboardUnavailableText);
}

void SystemDictationController::finishPipeline(const std::shared_ptr<Run>& run) {
  // Calls for a run that is not current do nothing, so finishing the same run twice is harmless.
  if (!run || run != run_) return;
  // Gives up only when no transcript handling had begun, e.g. a release with nothing recording or
  // an expired wait; an empty transcript does not count.
  run->gaveUp = !run->didBeginFinalTranscriptHandling;
  run_.reset();
  if (c_.markSessionFinished) c_.markSessionFinished();
}

Task<void> SystemDictationController::handleFinalTranscript(QPointer<QObject> alive,
                                                            SystemDictationController* self, std::shared_ptr<Run> run,
                                                            QString transcript, std::stop_token token) {
  // Total time is measured from the transcript's arrival, not from the press.
  const Clock::TimePoint totalStart = self->now();
  // Set before the first await, so that callbacks running between awaits see the run as taken.
  run->didBeginFinalTranscriptHandling = true;
  self->awaitingFinalTranscriptTask_.cancel();
  self->awaitingFinalTranscriptTask_ = {};

  const QString trimmed = transcript.trimmed();
  // The frontmost app at this moment serves only the log line; formatting uses the context
  // captured at the press.
  const std::optional<DictationAppContext> frontmost =
      self->c_.frontmostAppContext ? self->c_.frontmostAppContext() : std::nullopt;
  const QString frontmostName =
      frontmost && frontmost->localizedName ? *frontmost->localizedName : QStringLiteral("nil");
  diag(QStringLiteral("systemDictation: final transcript chars=%1 frontmost=%2")
           .arg(characterCount(trimmed))
           .arg(frontmostName));
  // An empty or whitespace-only transcript ends the run with nothing pasted and no event reported.
  if (trimmed.isEmpty()) {
    self->finishPipeline(run);
    co_return;
  }

  // The target's selection and kind are read at the press; they are normally in long before the
  // transcript. A read that never ends counts as no selection.
  for (int i = 0; i < 200 && !run->targetRead; ++i) {
    const WaitStatus status = co_await sleepFor(self->clock_, Clock::Duration(10), token);
    if (status != WaitStatus::Done || !alive) co_return;
  }

  // The password check comes first, so a secret never reaches the formatter on any path.
  if (run->passwordField) {
    co_await runPasswordInsert(alive, self, run, transcript, totalStart, token);
  } else if (run->targetSelection) {
    const DictationSelectionSnapshot selection = *run->targetSelection;
    co_await runEditFlow(alive, self, run, trimmed, selection, totalStart, token);
  } else if (!self->c_.rawInsertFirstEnabled || self->c_.rawInsertFirstEnabled()) {
    // The raw and formatting paths get the untrimmed transcript; only the edit flow gets the
    // trimmed one.
    co_await runRawFirst(alive, self, run, transcript, totalStart, token);
  } else {
    co_await runFormatThenInsert(alive, self, run, transcript, totalStart, token);
  }
  if (!alive) co_return;
  // Every path that returns with the controller still alive ends the run here.
  self->finishPipeline(run);
}

// A password field has no formatting, so the event reports formatMs 0, usedFallbackText true and
// the whole time as rawVisibleMs.
Task<void> SystemDictationController::runPasswordInsert(QPointer<QObject> alive, SystemDictationController* self,
                                                        std::shared_ptr<Run> run, QString transcript,
                                                        Clock::TimePoint totalStart, std::stop_token token) {
  // A secret is pasted as spoken and never leaves the machine for a clean-up.
  diag(QStringLiteral("systemDictation: password field, raw insert chars=%1 targetPID=%2")
           .arg(characterCount(transcript))
           .arg(pidText(run->targetProcessID)));
  const DictationInsertionOutcome outcome = co_await self->inserter_.insert(transcript, run->targetProcessID, token);
  if (!alive) co_return;
  const qint64 totalMs = milliseconds(totalStart, self->now());
  if (outcome != DictationInsertionOutcome::pasted) {
    self->presentNotPasted(outcome);
    if (self->c_.trackAnalytics)
      self->c_.trackAnalytics(notPastedEvent(outcome, 0, totalMs, QStringLiteral("kept_format_fallback")));
    co_return;
  }
  if (self->c_.trackAnalytics)
    self->c_.trackAnalytics({SystemDictationAnalyticsEvent::Inserted{
        true, self->appCategoryWord(*run), 0, totalMs, totalMs, QStringLiteral("kept_format_fallback")}});
}

Task<void> SystemDictationController::runRawFirst(QPointer<QObject> alive, SystemDictationController* self,
                                                  std::shared_ptr<Run> run, QString transcript,
                                                  Clock::TimePoint totalStart, std::stop_token token) {
  diag(QStringLiteral("systemDictation: raw insert begin chars=%1 targetPID=%2")
           .arg(characterCount(transcript))
           .arg(pidText(run->targetProcessID)));
  const DictationInsertionOutcome rawOutcome = co_await self->inserter_.insert(transcript, run->targetProcessID, token);
  if (!alive) co_return;
  // Time from the transcript's arrival until the raw text was pasted or given up on.
  const qint64 rawVisibleMs = milliseconds(totalStart, self->now());
  // A failed raw paste is shown at once, before the slower formatting turn.
  self->presentNotPasted(rawOutcome);

  const Clock::TimePoint formatStart = self->now();
  // Formatting runs even when the raw paste failed, so the cleaned text can still take the raw
  // text's place on the clipboard.
  const DictationFormatterResult result = co_await self->formatter_.format(transcript, run->targetAppContext, token);
  if (!alive) co_return;
  const qint64 formatMs = milliseconds(formatStart, self->now());

  QString replacement;
  if (result.isFallback()) {
    diag(QStringLiteral("systemDictation: format fallback reason=") + result.text);
    replacement = QStringLiteral("kept_format_fallback");
  } else if (result.text == transcript) {
    replacement = QStringLiteral("kept_identical");
  } else if (rawOutcome != DictationInsertionOutcome::pasted) {
    bool swapped = false;
    if (self->c_.swapClipboard) {
      swapped = co_await self->c_.swapClipboard(transcript, result.text, token);
      if (!alive) co_return;
    }
    replacement = swapped ? QStringLiteral("replaced") : QStringLiteral("kept_check_failed");
  } else {
    // The raw text was pasted, so it must be selected before the caret for the cleaned paste to
    // overwrite it. An unverified selection leaves the raw text as it stands.
    const DictationPastePreparationOutcome prepared =
        co_await self->replacer_.prepareRawForPaste(transcript, result.text, run->targetProcessID, token);
    if (!alive) co_return;
    if (prepared == DictationPastePreparationOutcome::unverified) {
      replacement = QStringLiteral("kept_check_failed");
    } else {
      const DictationInsertionOutcome cleanedOutcome =
          co_await self->inserter_.insert(result.text, run->targetProcessID, token);
      if (!alive) co_return;
      replacement = cleanedOutcome == DictationInsertionOutcome::pasted ? QStringLiteral("replaced")
                                                                         : QStringLiteral("kept_check_failed");
    }
  }
  const qint64 totalMs = milliseconds(totalStart, self->now());

  // When the raw paste failed, the not-pasted event still carries how the clipboard replacement
  // went.
  if (rawOutcome != DictationInsertionOutcome::pasted) {
    if (self->c_.trackAnalytics) self->c_.trackAnalytics(notPastedEvent(rawOutcome, formatMs, totalMs, replacement));
    co_return;
  }
  diag(QStringLiteral("systemDictation: raw-first done replacement=%1 formatMs=%2 totalMs=%3 rawVisibleMs=%4")
           .arg(replacement)
           .arg(formatMs)
           .arg(totalMs)
           .arg(rawVisibleMs));
  // Even a fallback counts as inserted, because the raw text did reach the target;
  // usedFallbackText tells them apart.
  if (self->c_.trackAnalytics)
    self->c_.trackAnalytics({SystemDictationAnalyticsEvent::Inserted{
        result.isFallback(), self->appCategoryWord(*run), formatMs, totalMs, rawVisibleMs, replacement}});
}

Task<void> SystemDictationController::runFormatThenInsert(QPointer<QObject> alive,
                                                          SystemDictationController* self, std::shared_ptr<Run> run,
                                                          QString transcript, Clock::TimePoint totalStart,
                                                          std::stop_token token) {
  // Nothing appears in the target until the formatter answers; on a fallback the raw transcript is
  // pasted instead.
  const Clock::TimePoint formatStart = self->now();
  const DictationFormatterResult result = co_await self->formatter_.format(transcript, run->targetAppContext, token);
  if (!alive) co_return;
  const qint64 formatMs = milliseconds(formatStart, self->now());

  QString text;
  if (result.isFallback()) {
    diag(QStringLiteral("systemDictation: format fallback reason=") + result.text);
    text = transcript;
  } else {
    diag(QStringLiteral("systemDictation: format ok chars=%1").arg(characterCount(result.text)));
    text = result.text;
  }
  diag(QStringLiteral("systemDictation: insert begin chars=%1 targetPID=%2")
           .arg(characterCount(text))
           .arg(pidText(run->targetProcessID)));
  const DictationInsertionOutcome outcome = co_await self->inserter_.insert(text, run->targetProcessID, token);
  if (!alive) co_return;
  const qint64 totalMs = milliseconds(totalStart, self->now());

  if (outcome != DictationInsertionOutcome::pasted) {
    diag(QStringLiteral("systemDictation: paste failed → clipboard HUD formatMs=%1 totalMs=%2").arg(formatMs).arg(totalMs));
    self->presentNotPasted(outcome);
    if (self->c_.trackAnalytics)
      self->c_.trackAnalytics(notPastedEvent(outcome, formatMs, totalMs, QStringLiteral("legacy_disabled")));
    co_return;
  }
  diag(QStringLiteral("systemDictation: insert ok formatMs=%1 totalMs=%2").arg(formatMs).arg(totalMs));
  if (self->c_.trackAnalytics)
    self->c_.trackAnalytics({SystemDictationAnalyticsEvent::Inserted{
        result.isFallback(), self->appCategoryWord(*run), formatMs, totalMs, 0, QStringLiteral("legacy_disabled")}});
}

Task<void> SystemDictationController::runEditFlow(QPointer<QObject> alive, SystemDictationController* self,
                                                  std::shared_ptr<Run> run, QString instruction,
                                                  DictationSelectionSnapshot selection, Clock::TimePoint totalStart,
                                                  std::stop_token token) {
  // The HUD shows progress, since the edit turn can take seconds before anything changes in the
  // target.
  if (self->c_.presentHUD) self->c_.presentHUD(QStringLiteral("Editing…"));
  diag(QStringLiteral("systemDictation: edit begin instructionChars=%1 selectedChars=%2 targetPID=%3")
           .arg(characterCount(instruction))
           .arg(characterCount(selection.text))
           .arg(pidText(run->targetProcessID)));

  const Clock::TimePoint formatStart = self->now();
  const DictationFormatterResult result =
      co_await self->formatter_.formatEdit(instruction, selection.text, run->targetAppContext, token);
  if (!alive) co_return;
  const qint64 formatMs = milliseconds(formatStart, self->now());

  QString outcome;
  if (result.isFallback()) {
    diag(QStringLiteral("systemDictation: edit format fallback reason=") + result.text);
    if (self->c_.presentHUD) self->c_.presentHUD(QStringLiteral("Edit failed"));
    outcome = QStringLiteral("format_fallback");
  } else if (result.text == selection.text) {
    if (self->c_.presentHUD) self->c_.presentHUD(QStringLiteral("No changes"));
    outcome = QStringLiteral("no_change");
  } else {
    // The selection must be proved to still hold the snapshot's text. If not, the rewrite goes to
    // the clipboard rather than being pasted over something else.
    const DictationPastePreparationOutcome prepared =
        co_await self->selectionEditor_.prepareSelectionForPaste(selection, result.text, run->targetProcessID, token);
    if (!alive) co_return;
    if (prepared == DictationPastePreparationOutcome::unverified) {
      bool copied = false;
      if (self->c_.copyToClipboard) {
        QString edited = result.text;
        copied = co_await self->c_.copyToClipboard(std::move(edited));
      }
      if (!alive) co_return;
      const DictationInsertionOutcome notPasted =
          copied ? DictationInsertionOutcome::leftOnClipboard : DictationInsertionOutcome::clipboardUnavailable;
      self->presentNotPasted(notPasted);
      outcome = notPastedEditOutcome(notPasted);
    } else {
      // This paste overwrites the selection that prepareSelectionForPaste confirmed.
      const DictationInsertionOutcome inserted =
          co_await self->inserter_.insert(result.text, run->targetProcessID, token);
      if (!alive) co_return;
      if (inserted == DictationInsertionOutcome::pasted) {
        outcome = QStringLiteral("applied");
      } else {
        self->presentNotPasted(inserted);
        outcome = notPastedEditOutcome(inserted);
      }
    }
  }
  const qint64 totalMs = milliseconds(totalStart, self->now());
  diag(QStringLiteral("systemDictation: edit done outcome=%1 formatMs=%2 totalMs=%3").arg(outcome).arg(formatMs).arg(totalMs));
  // Both sizes are counted in code points, and the instruction is the trimmed transcript.
  if (self->c_.trackAnalytics)
    self->c_.trackAnalytics({SystemDictationAnalyticsEvent::Edited{self->appCategoryWord(*run), formatMs, totalMs,
                                                                   outcome, characterCount(selection.text),
                                                                   characterCount(instruction)}});
}

}  // namespace kestrin
