/*
 * A hold runs through these steps. startPushToTalk asks for permission, then
 * startRecognitionSession opens capture with a tap that feeds a pre-roll forwarder and the level
 * meter, opens the provider's session, and attaches it to the forwarder. stopPushToTalk stops
 * capture, asks for the final transcript and arms a fallback timer.
 * finishCurrentDictationSessionIfNeeded composes the draft, hands it over and calls
 * resetSessionState. Stop, cancel and reset each bump pendingStartRequestIdentifier_ to abandon a
 * start still waiting, and capture or provider callbacks reach state only through postToMain after
 * checking that the object is alive and currentHold_ still matches.
 */
#include "voice/recorder/ZindoDictationManager.h"

#include <algorithm>
#include <cmath>

#include "support/ConsoleLine.h"
#include "support/KestrinLogging.h"
#include "support/MainThread.h"
#include "support/Sleep.h"
#include "support/Spawn.h"

namespace kestrin {

namespace {

constexpr const char* sourceName = "keyboardShortcut";
constexpr int tapBlockFrames = 1024;

void print(const QString& line) { ConsoleLine::print(line.toStdString()); }

// Rethrows the error only to read what(). A null pointer or a non-std exception yields "unknown
// error".
QString errorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

ZindoDictationManager::ZindoDictationManager(std::shared_ptr<ZindoTranscriptionProvider> transcriptionProvider,
                                             AudioCapturing& capture, SelectedInputDevice selectedInputDevice,
                                             MicrophonePermission microphonePermission, Clock& clock, QObject* parent)
    : ZindoDictationManaging(parent),
      transcriptionProvider_(std::move(transcriptionProvider)),
      capture_(capture),
      selectedInputDevice_(std::move(selectedInputDevice)),
      microphonePermission_(std::move(microphonePermission)),
      clock_(clock) {
  // Prewarm is spawned without being awaited. The coroutine's own shared_ptr parameter keeps the
  // provider alive while it runs.
  spawn(prewarmProvider(transcriptionProvider_));
}

// The lambda keeps microphones by reference. Each call refreshes the device list, and when there
// is no effective device it returns an empty id, which means the default input.
ZindoDictationManager::SelectedInputDevice ZindoDictationManager::inputDeviceOf(AudioInputDeviceSelecting& microphones) {
  return [&microphones] {
    microphones.refreshDevices();
    return microphones.effectiveInputDeviceID().value_or(QString());
  };
}

ZindoDictationManager::~ZindoDictationManager() {
  // The fallback is cancelled first so it cannot finish a hold during teardown. Discarding the
  // forwarder last makes any block still coming from the capture thread go nowhere.
  cancelFallback();
  stopCapture();
  if (activeTranscriptionSession_) activeTranscriptionSession_->cancel();
  if (audioPrerollForwarder_) audioPrerollForwarder_->discard();
}

Task<void> ZindoDictationManager::prewarmProvider(std::shared_ptr<ZindoTranscriptionProvider> provider) {
  co_await provider->prewarm();
}

Task<void> ZindoDictationManager::startPushToTalkFromKeyboardShortcut(QString currentDraftText,
                                                                      DraftTextHandler updateDraftText,
                                                                      DraftTextHandler submitDraftText,
                                                                      std::stop_token token) {
  // Submit happens on stop only when the draft is blank. For example, "  " submits, while "hi"
  // only gets its text updated.
  const bool submitOnStop = currentDraftText.trimmed().isEmpty();
  co_await startPushToTalk(ZindoDictationStartSource::keyboardShortcut, std::move(currentDraftText),
                           std::move(updateDraftText), std::move(submitDraftText), submitOnStop, std::move(token));
}

void ZindoDictationManager::stopPushToTalkFromKeyboardShortcut() {
  stopPushToTalk(ZindoDictationStartSource::keyboardShortcut);
}

Task<void> ZindoDictationManager::startPushToTalk(ZindoDictationStartSource source, QString currentDraftText,
                                                  DraftTextHandler updateDraftText, DraftTextHandler submitDraftText,
                                                  bool shouldAutomaticallySubmitFinalDraftOnStop,
                                                  std::stop_token token) {
  // A start while any of the three flags is set is ignored, and no state is touched.
  if (isDictationInProgress()) co_return;
  print(QStringLiteral("🎙️ ZindoDictationManager: start requested (%1)").arg(sourceName));
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictation: start requested (%1)").arg(sourceName);

  // If a stop or cancel runs during the permission await, it bumps the identifier and the check
  // below ends this start.
  const std::uint64_t startToken = ++pendingStartRequestIdentifier_;
  lastErrorMessage_.reset();
  setPreparing(true);

  QPointer<ZindoDictationManager> alive(this);
  const bool allowed = co_await requestMicrophonePermissionWithoutDuplicatePrompts();
  if (!alive) co_return;
  if (!allowed) {
    print(QStringLiteral("🎙️ ZindoDictationManager: permissions missing or denied"));
    setPreparing(false);
    co_return;
  }
  if (token.stop_requested()) {
    print(QStringLiteral("🎙️ ZindoDictationManager: start cancelled (shortcut released during permission check)"));
    setPreparing(false);
    co_return;
  }
  if (pendingStartRequestIdentifier_ != startToken) {
    print(QStringLiteral("🎙️ ZindoDictationManager: start request superseded"));
    setPreparing(false);
    co_return;
  }

  // Hold ids count up from 1, because 0 in currentHold_ means no hold.
  const std::uint64_t hold = ++lastHold_;
  currentHold_ = hold;
  draftTextBeforeCurrentDictation_ = currentDraftText;
  latestRecognizedText_.clear();
  updateDraftText_ = std::move(updateDraftText);
  submitDraftText_ = std::move(submitDraftText);
  activeStartSource_ = source;
  shouldAutomaticallySubmitFinalDraft_ = shouldAutomaticallySubmitFinalDraftOnStop;
  hasFinishedCurrentDictationSession_ = false;
  // Preparing and recording are both set, so later starts are refused and a stop now finds
  // activeStartSource_ set.
  setFlags(true, true, false);
  setAudioPowerLevel(0);

  // The caller's stop token is not handed on: a release never interrupts a session being opened.
  std::exception_ptr failure;
  bool current = false;
  try {
    current = co_await startRecognitionSession(hold);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancel or reset during the await set currentHold_ to 0 or to another hold, so this result is
  // dropped without touching state.
  if (!alive || currentHold_ != hold) co_return;

  if (failure) {
    lastErrorMessage_ = userFacingErrorMessage(failure, QStringLiteral("couldn't start voice input. try again."));
    print(QStringLiteral("❌ ZindoDictationManager: failed to start recognition session (%1): %2")
              .arg(transcriptionProvider_->displayName(), errorText(failure)));
    cancelFallback();
    stopCapture();
    resetSessionState();
    co_return;
  }
  // False means startRecognitionSession has already cancelled or finished the hold.
  if (!current) co_return;

  if (token.stop_requested()) {
    // Here stopPushToTalk ran while the provider was opening. It found no session, so it armed the
    // 4000 ms fallback and asked for nothing. The session now holds the replayed pre-roll, so the
    // final transcript is requested from it.
    if (isFinalizingTranscript_) {
      print(QStringLiteral("🎙️ ZindoDictationManager: finalizing utterance captured during session start"));
      activeTranscriptionSession_->requestFinalTranscript();
      co_return;
    }
    // The token was stopped but no stop moved the hold to finalizing, so the hold ends with no
    // transcript.
    print(QStringLiteral("🎙️ ZindoDictationManager: start cancelled (shortcut released during session start)"));
    stopCapture();
    activeTranscriptionSession_->cancel();
    resetSessionState();
    co_return;
  }
  // Only preparing is cleared; recording stays true until the stop.
  setPreparing(false);
  print(QStringLiteral("🎙️ ZindoDictationManager: recognition session started"));
}

Task<bool> ZindoDictationManager::requestMicrophonePermissionWithoutDuplicatePrompts() {
  // A start is refused while another is preparing, so two requests never overlap. Within a second
  // of the last request the answer is the status as it is now (a refusal of a moment ago may be
  // a sound server that has come back since), and a refusal leaves the sentence clear.
  const bool soon =
      lastPermissionRequestCompletedAt_ && clock_.now() - *lastPermissionRequestCompletedAt_ < std::chrono::seconds(1);
  QPointer<ZindoDictationManager> alive(this);
  bool answer = true;
  // With no permission function the microphone counts as allowed. A fresh token means nothing can
  // cancel the check.
  if (microphonePermission_) answer = co_await microphonePermission_(std::stop_token{});
  if (!alive) co_return false;
  // Inside the one-second window neither the message nor the timestamp changes, so the window is
  // measured from the last request made outside it.
  if (soon) co_return answer;
  if (!answer) lastErrorMessage_ = QStringLiteral("microphone permission is required for push to talk.");
  lastPermissionRequestCompletedAt_ = clock_.now();
  co_return answer;
}

Task<bool> ZindoDictationManager::startRecognitionSession(std::uint64_t hold) {
  // Leftovers from an earlier hold are cancelled and discarded before a new forwarder is made for
  // this one.
  if (activeTranscriptionSession_) {
    activeTranscriptionSession_->cancel();
    activeTranscriptionSession_.reset();
  }
  if (audioPrerollForwarder_) {
    audioPrerollForwarder_->discard();
    audioPrerollForwarder_.reset();
  }
  auto forwarder = std::make_shared<ZindoAudioPrerollForwarder>(ZindoAudioPrerollForwarder::recorderMaxPendingFrames);
  audioPrerollForwarder_ = forwarder;

  const QString device = selectedInputDevice_ ? selectedInputDevice_() : QString();
  QPointer<ZindoDictationManager> alive(this);
  ZindoDictationManager* self = this;
  // The capture thread opens the microphone; the event loop runs on meanwhile, and a server that
  // does not answer within the limit fails the start.
  std::stop_source giveUp;
  // requestStopAfter stops giveUp after captureStartLimit (3000 ms) unless deadline is stopped
  // first, once start returns. giveUp's token is the one capture_.start receives.
  std::stop_source deadline;
  spawn(requestStopAfter(clock_, captureStartLimit, giveUp, deadline.get_token()), deadline);
  // This is set before the await, so a stop during opening calls capture_.stop() and clears it.
  // The check after the await sees that.
  isCapturing_ = true;
  // The tap runs on the capture thread. Every block, empty ones included, goes to the forwarder,
  // and only non-empty blocks update the meter. self is used only after the alive check on the
  // main thread.
  AudioCapturing::BufferHandler tap = [forwarder, alive, self](const AudioPCMBuffer& buffer) {
    forwarder->forward(buffer);
    if (buffer.frameLength() == 0) return;
    const double level = audioPowerLevel(buffer);
    postToMain([alive, self, level] {
      // Example: the shown level 0.5 and a new block of 0.1 give max(0.1, 0.36) = 0.36.
      if (!!alive) self->setAudioPowerLevel(smoothedAudioPowerLevel(self->currentAudioPowerLevel_, level));
    });
  };
  Task<AudioCapturing::StartResult> opening = capture_.start(device, tapBlockFrames, std::move(tap), giveUp.get_token());
  AudioCapturing::StartResult started = co_await std::move(opening);
  deadline.request_stop();
  if (!alive) co_return false;
  if (currentHold_ != hold) {
    // Cancelled while the microphone was opening; the cancel stopped capture.
    forwarder->discard();
    co_return false;
  }
  // NoAudio becomes the localized device error, NoAnswer the fixed sentence, and any other status
  // the capture's own text. startPushToTalk catches all of them.
  if (started.status != AudioCapturing::StartStatus::Started) {
    stopCapture();
    forwarder->discard();
    audioPrerollForwarder_.reset();
    if (started.status == AudioCapturing::StartStatus::NoAudio) throw ZindoDictationError::inputDeviceProvidesNoAudio();
    if (started.status == AudioCapturing::StartStatus::NoAnswer) throw std::runtime_error(microphoneDidNotAnswerText);
    throw std::runtime_error(started.errorText.toStdString());
  }
  if (!isCapturing_) {
    // Released while the microphone was opening: nothing was heard, so the hold ends here.
    print(QStringLiteral("🎙️ ZindoDictationManager: start cancelled (shortcut released during session start)"));
    forwarder->discard();
    // Nothing was recognized, so a submit is skipped, and in update mode the unchanged draft is
    // handed back.
    finishCurrentDictationSessionIfNeeded(shouldAutomaticallySubmitFinalDraft_);
    co_return false;
  }
  print(QStringLiteral("🎙️ ZindoDictationManager: audio capture started, opening transcription provider %1")
            .arg(transcriptionProvider_->displayName()));

  // Provider callbacks are posted to the main thread and ignored once the hold has changed.
  // Updates only store the text; the draft itself changes at finish.
  auto onUpdate = [alive, self, hold](const QString& text) {
    postToMain([alive, self, hold, text] {
      if (!alive || self->currentHold_ != hold) return;
      self->latestRecognizedText_ = text;
    });
  };
  // A final transcript that arrives while the key is still held is only stored. The hold ends with
  // it only after a stop has set finalizing.
  auto onFinal = [alive, self, hold](const QString& text) {
    postToMain([alive, self, hold, text] {
      if (!alive || self->currentHold_ != hold) return;
      self->latestRecognizedText_ = text;
      if (self->isFinalizingTranscript_)
        self->finishCurrentDictationSessionIfNeeded(self->shouldAutomaticallySubmitFinalDraft_);
    });
  };
  auto onError = [alive, self, hold](std::exception_ptr error) {
    postToMain([alive, self, hold, error] {
      if (!alive || self->currentHold_ != hold) return;
      self->handleRecognitionError(error);
    });
  };

  std::shared_ptr<ZindoStreamingTranscriptionSession> session;
  std::exception_ptr failure;
  // The local copy keeps the provider alive across the await even if the recorder is destroyed
  // meanwhile.
  std::shared_ptr<ZindoTranscriptionProvider> provider = transcriptionProvider_;
  try {
    session = co_await provider->startStreamingSession(buildTranscriptionKeyterms(), onUpdate, onFinal, onError);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) {
    // Nobody owns the new session any more, so it is cancelled here.
    if (session) session->cancel();
    co_return false;
  }
  if (failure) {
    // Capture is stopped only if it is still this hold's, and the forwarder is cleared only if it
    // is still this one, so a newer hold is left alone.
    if (currentHold_ == hold) stopCapture();
    forwarder->discard();
    if (audioPrerollForwarder_ == forwarder) audioPrerollForwarder_.reset();
    std::rethrow_exception(failure);
  }
  if (currentHold_ != hold) {
    // The hold was cancelled while the session was opening.
    session->cancel();
    forwarder->discard();
    co_return false;
  }
  activeTranscriptionSession_ = session;
  // The session becomes active first. attach then replays the pre-roll under the forwarder's lock,
  // and after that the tap's blocks go straight to the session.
  forwarder->attach(session);
  print(QStringLiteral("🎙️ ZindoDictationManager: provider ready, preroll flushed"));
  co_return true;
}

void ZindoDictationManager::stopPushToTalk(ZindoDictationStartSource expectedStartSource) {
  // The bump abandons a start still awaiting permission, even when no hold is active.
  ++pendingStartRequestIdentifier_;
  if (!activeStartSource_ || *activeStartSource_ != expectedStartSource) {
    setPreparing(false);
    return;
  }
  // A second stop while finalizing does nothing.
  if (isFinalizingTranscript_) return;
  print(QStringLiteral("🎙️ ZindoDictationManager: stop requested (%1)").arg(sourceName));
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictation: stop requested, sessionReady=%1")
                                            .arg(activeTranscriptionSession_ ? "true" : "false");
  setFlags(isPreparingToRecord_, false, true);
  // The session's own delay is used when there is one, for example 1.5 s becomes 1500 ms. Without
  // a session the delay is fallbackWithoutSession, 4000 ms.
  const auto delay = activeTranscriptionSession_
                         ? std::chrono::milliseconds(std::llround(
                               activeTranscriptionSession_->finalTranscriptFallbackDelaySeconds() * 1000.0))
                         : fallbackWithoutSession;
  stopCapture();
  if (activeTranscriptionSession_) activeTranscriptionSession_->requestFinalTranscript();
  armFallback(delay, currentHold_, shouldAutomaticallySubmitFinalDraft_);
}

// Any earlier fallback is replaced. The stop_source goes to spawn together with the task, and
// cancelFallback stops it, so the sleep ends without Done.
void ZindoDictationManager::armFallback(std::chrono::milliseconds delay, std::uint64_t hold, bool submit) {
  cancelFallback();
  finalizeFallback_.emplace();
  spawn(fallbackAfter(clock_, delay, this, hold, submit, finalizeFallback_->get_token()), *finalizeFallback_);
}

void ZindoDictationManager::cancelFallback() {
  if (finalizeFallback_) finalizeFallback_->request_stop();
  finalizeFallback_.reset();
}

Task<void> ZindoDictationManager::fallbackAfter(ClockHandle clock, std::chrono::milliseconds delay,
                                                QPointer<ZindoDictationManager> recorder,
                                                std::uint64_t hold, bool submit, std::stop_token token) {
  for (;;) {
    const WaitStatus status = co_await sleepFor(clock, delay, token);
    if (status != WaitStatus::Done || !recorder) co_return;
    // A fallback of an earlier hold never finishes the one in progress.
    if (recorder->currentHold_ != hold) co_return;
    // The recogniser is still working through what was said before the release (a loaded machine
    // decodes slower than the delay): that is the transcript to wait for. The session ends the
    // wait itself, with an error, if its recogniser stalls.
    if (recorder->activeTranscriptionSession_ && recorder->activeTranscriptionSession_->isFinishing()) continue;
    recorder->finishCurrentDictationSessionIfNeeded(submit);
    co_return;
  }
}

Task<void> ZindoDictationManager::requestStopAfter(ClockHandle clock, std::chrono::milliseconds delay,
                                                  std::stop_source target, std::stop_token token) {
  const WaitStatus status = co_await sleepFor(clock, delay, token);
  // Only a sleep that ran to the end stops target. A cancelled deadline leaves giveUp untouched.
  if (status == WaitStatus::Done) target.request_stop();
}

void ZindoDictationManager::finishCurrentDictationSessionIfNeeded(bool shouldSubmitFinalDraft) {
  // This makes finishing happen once per hold. resetSessionState clears the flag for the next
  // hold.
  if (hasFinishedCurrentDictationSession_) return;
  hasFinishedCurrentDictationSession_ = true;
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictation: finishing session, transcriptChars=%1, submit=%2")
                                            .arg(latestRecognizedText_.size())
                                            .arg(shouldSubmitFinalDraft ? "true" : "false");
  cancelFallback();
  // The draft is composed and the handlers are copied before resetSessionState clears the texts
  // and nulls the handlers.
  const QString composed = composeDraftText(draftTextBeforeCurrentDictation_, latestRecognizedText_);
  const bool heardSomething = !latestRecognizedText_.trimmed().isEmpty();
  DraftTextHandler update = updateDraftText_;
  DraftTextHandler submit = submitDraftText_;
  // In update mode the draft goes out before teardown. Submit runs only after reset, when the
  // recorder is already idle, and only if something was heard; a blank transcript submits nothing.
  if (!shouldSubmitFinalDraft && !composed.isEmpty() && update) update(composed);
  stopCapture();
  if (activeTranscriptionSession_) activeTranscriptionSession_->cancel();
  resetSessionState();
  if (shouldSubmitFinalDraft && heardSomething && submit) submit(composed);
}

void ZindoDictationManager::cancelCurrentDictation(bool preserveDraftText) {
  // The bump also abandons a start that has not set any flag yet.
  ++pendingStartRequestIdentifier_;
  if (!isDictationInProgress()) return;
  cancelFallback();
  if (preserveDraftText && updateDraftText_)
    updateDraftText_(composeDraftText(draftTextBeforeCurrentDictation_, latestRecognizedText_));
  stopCapture();
  if (activeTranscriptionSession_) activeTranscriptionSession_->cancel();
  resetSessionState();
}

void ZindoDictationManager::handleRecognitionError(std::exception_ptr error) {
  if (hasFinishedCurrentDictationSession_) return;
  // An error after the stop, with text already recognized, finishes the hold with that text
  // instead of failing it.
  if (isFinalizingTranscript_ && !latestRecognizedText_.trimmed().isEmpty()) {
    finishCurrentDictationSessionIfNeeded(shouldAutomaticallySubmitFinalDraft_);
    return;
  }
  const QString text = errorText(error);
  print(QStringLiteral("❌ Zindo dictation error (%1): %2").arg(transcriptionProvider_->displayName(), text));
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("dictation: error ") + text;
  lastErrorMessage_ = userFacingErrorMessage(error, QStringLiteral("couldn't transcribe that. try again."));
  // The draft is not preserved, so the partial transcript is dropped and only lastErrorMessage_
  // remains.
  cancelCurrentDictation(false);
}

void ZindoDictationManager::stopCapture() {
  // The guard means capture_.stop() is called at most once per start.
  if (!isCapturing_) return;
  isCapturing_ = false;
  capture_.stop();
}

void ZindoDictationManager::resetSessionState() {
  ++pendingStartRequestIdentifier_;
  activeTranscriptionSession_.reset();
  if (audioPrerollForwarder_) audioPrerollForwarder_->discard();
  audioPrerollForwarder_.reset();
  updateDraftText_ = nullptr;
  submitDraftText_ = nullptr;
  activeStartSource_.reset();
  draftTextBeforeCurrentDictation_.clear();
  latestRecognizedText_.clear();
  shouldAutomaticallySubmitFinalDraft_ = false;
  hasFinishedCurrentDictationSession_ = false;
  // Setting this to 0 makes every posted callback and fallback of the finished hold fail its hold
  // check.
  currentHold_ = 0;
  setFlags(false, false, false);
  setAudioPowerLevel(0);
}

void ZindoDictationManager::setFlags(bool preparing, bool recording, bool finalizing) {
  // recordingFlagsChanged is emitted only when at least one flag changes.
  if (preparing == isPreparingToRecord_ && recording == isRecordingFromKeyboardShortcut_ &&
      finalizing == isFinalizingTranscript_)
    return;
  isPreparingToRecord_ = preparing;
  isRecordingFromKeyboardShortcut_ = recording;
  isFinalizingTranscript_ = finalizing;
  emit recordingFlagsChanged();
}

void ZindoDictationManager::setAudioPowerLevel(double level) {
  currentAudioPowerLevel_ = level;
  // The signal is emitted on every call, even when the level is the same.
  emit currentAudioPowerLevelChanged(level);
}

float ZindoDictationManager::audioPowerLevel(const AudioPCMBuffer& buffer) {
  const std::int64_t frames = buffer.frameLength();
  if (frames == 0) return 0;
  float sum = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    const float s = buffer.sample(f, 0);
    sum += s * s;
  }
  // Example: a steady 0.05 has an RMS of 0.05, which becomes 0.51. Any RMS above about 0.098
  // clamps to 1. An empty block gives 0.
  return std::clamp(std::sqrt(sum / float(frames)) * 10.2f, 0.0f, 1.0f);
}

double ZindoDictationManager::smoothedAudioPowerLevel(double previous, double level) {
  return std::max(level, previous * 0.72);
}

QStringList ZindoDictationManager::buildTranscriptionKeyterms() {
  static const char* const words[] = {"Kestrin", "Codex",  "Claude",  "Anthropic", "SwiftUI",
                                      "Xcode",   "Vercel", "Next.js", "localhost"};
  QStringList result;
  QStringList seen;
  for (const char* word : words) {
    const QString trimmed = QString::fromUtf8(word).trimmed();
    // Duplicates are compared case-insensitively and the first spelling is kept. Blank entries are
    // skipped.
    if (trimmed.isEmpty() || seen.contains(trimmed.toLower())) continue;
    seen.append(trimmed.toLower());
    result.append(trimmed);
  }
  return result;
}

// Examples: "Hello" with " world " gives "Hello world". "Hello\n" gives "Hello\nworld". A blank
// draft gives "world". A blank transcript returns the draft unchanged.
QString ZindoDictationManager::composeDraftText(const QString& draft, const QString& transcribedText) {
  const QString t = transcribedText.trimmed();
  if (t.isEmpty()) return draft;
  if (draft.trimmed().isEmpty()) return t;
  if (draft.endsWith(QLatin1Char(' ')) || draft.endsWith(QLatin1Char('\n'))) return draft + t;
  return draft + QLatin1Char(' ') + t;
}

QString ZindoDictationManager::userFacingErrorMessage(std::exception_ptr error, const QString& fallback) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ZindoLocalizedError& e) {
    // Only the first matching handler runs. A localized error with a blank description therefore
    // gets the fallback and is never read through what().
    if (const QString own = e.localizedDescription().trimmed(); !own.isEmpty()) return own;
  } catch (const std::exception& e) {
    const QString text = QString::fromStdString(e.what()).trimmed();
    // A blank what(), or this one generic sentence, gives the fallback.
    if (!text.isEmpty() && text != QStringLiteral("The operation couldn’t be completed.")) return text;
  } catch (...) {
  }
  return fallback;
}

}  // namespace kestrin
