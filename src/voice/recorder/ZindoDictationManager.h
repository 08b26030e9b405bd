#pragma once
// The push-to-talk recorder: one hold of a shortcut becomes at most one final transcript. A start
// checks the microphone, opens capture, keeps the first audio until the transcription session is
// ready and then streams it there; a stop asks for the final transcript, and a fallback finishes
// the hold when none comes. Every callback, fallback and error carries the id of the hold it
// belongs to, so one left over from an earlier hold never touches the next.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/speech/AudioCapturing.h"
#include "support/Clock.h"
#include "support/ClockHandle.h"
#include "voice/recorder/AudioInputDeviceSelecting.h"
#include "voice/recorder/ZindoAudioPrerollForwarder.h"
#include "voice/recorder/ZindoDictationManaging.h"
#include "voice/recorder/ZindoTranscriptionProvider.h"

namespace kestrin {

// The microphone gives no audio at all.
class ZindoDictationError : public ZindoLocalizedError {
 public:
  static ZindoDictationError inputDeviceProvidesNoAudio() {
    return ZindoDictationError(
        QStringLiteral("The selected microphone isn't providing audio. Pick another input in Settings."));
  }

 private:
  using ZindoLocalizedError::ZindoLocalizedError;
};

class ZindoDictationManager final : public ZindoDictationManaging {
  Q_OBJECT

 public:
  enum class ZindoDictationStartSource { keyboardShortcut };

  // The id of the input to record from (the microphone store's choice); empty for the default.
  // Asked once at the start of every hold.
  using SelectedInputDevice = std::function<QString()>;
  // Whether the microphone may be used.
  using MicrophonePermission = std::function<Task<bool>(std::stop_token)>;

  // Without a session the hold is finished this long after the stop.
  static constexpr std::chrono::milliseconds fallbackWithoutSession{4000};
  // A microphone the sound server has not opened by then fails the start (a hung server never
  // answers). Shorter than the fallback, so a hold released while it waits still shows why.
  static constexpr std::chrono::milliseconds captureStartLimit{3000};
  // What the user reads then.
  static constexpr const char* microphoneDidNotAnswerText = "the microphone didn't answer. try again.";

  // capture and clock must outlive the recorder. Starts the provider's prewarm.
  ZindoDictationManager(std::shared_ptr<ZindoTranscriptionProvider> transcriptionProvider, AudioCapturing& capture,
                        SelectedInputDevice selectedInputDevice, MicrophonePermission microphonePermission,
                        Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~ZindoDictationManager() override;

  // The input of the user's choice, from a device list read afresh at each hold: a microphone
  // plugged in since the last hold (or since launch) is found. microphones outlives the recorder.
  static SelectedInputDevice inputDeviceOf(AudioInputDeviceSelecting& microphones);

  bool isRecordingFromKeyboardShortcut() const override { return isRecordingFromKeyboardShortcut_; }
  bool isFinalizingTranscript() const override { return isFinalizingTranscript_; }
  bool isPreparingToRecord() const override { return isPreparingToRecord_; }
  bool isDictationInProgress() const override {
    return isPreparingToRecord_ || isRecordingFromKeyboardShortcut_ || isFinalizingTranscript_;
  }
  double currentAudioPowerLevel() const override { return currentAudioPowerLevel_; }
  const std::optional<QString>& lastErrorMessage() const { return lastErrorMessage_; }

  Task<void> startPushToTalkFromKeyboardShortcut(QString currentDraftText, DraftTextHandler updateDraftText,
                                                 DraftTextHandler submitDraftText, std::stop_token token) override;
  void stopPushToTalkFromKeyboardShortcut() override;
  void cancelCurrentDictation(bool preserveDraftText) override;

  // The level of one block: the root mean square of channel 0 times 10.2, within 0...1.
  static float audioPowerLevel(const AudioPCMBuffer& buffer);
  // The level shown after a block of level: the louder of it and the last one decayed by 0.72.
  static double smoothedAudioPowerLevel(double previous, double level);
  static QStringList buildTranscriptionKeyterms();
  // The draft with the transcript appended, as a hold hands it over.
  static QString composeDraftText(const QString& draft, const QString& transcribedText);
  // The sentence the user sees for error, or fallback.
  static QString userFacingErrorMessage(std::exception_ptr error, const QString& fallback);

 private:
  Task<void> startPushToTalk(ZindoDictationStartSource source, QString currentDraftText,
                             DraftTextHandler updateDraftText, DraftTextHandler submitDraftText,
                             bool shouldAutomaticallySubmitFinalDraftOnStop, std::stop_token token);
  Task<bool> requestMicrophonePermissionWithoutDuplicatePrompts();
  // False when the hold was ended while the session was opening (the session is then cancelled).
  Task<bool> startRecognitionSession(std::uint64_t hold);
  void stopPushToTalk(ZindoDictationStartSource expectedStartSource);
  void finishCurrentDictationSessionIfNeeded(bool shouldSubmitFinalDraft);
  void handleRecognitionError(std::exception_ptr error);
  void armFallback(std::chrono::milliseconds delay, std::uint64_t hold, bool submit);
  void cancelFallback();
  void stopCapture();
  void resetSessionState();
  void setFlags(bool preparing, bool recording, bool finalizing);
  void setPreparing(bool preparing) { setFlags(preparing, isRecordingFromKeyboardShortcut_, isFinalizingTranscript_); }
  void setAudioPowerLevel(double level);

  static Task<void> prewarmProvider(std::shared_ptr<ZindoTranscriptionProvider> provider);
  static Task<void> fallbackAfter(ClockHandle clock, std::chrono::milliseconds delay, QPointer<ZindoDictationManager> recorder,
                                  std::uint64_t hold, bool submit,
                                  std::stop_token token);
  static Task<void> requestStopAfter(ClockHandle clock, std::chrono::milliseconds delay, std::stop_source target,
                                     std::stop_token token);

  std::shared_ptr<ZindoTranscriptionProvider> transcriptionProvider_;
  AudioCapturing& capture_;
  SelectedInputDevice selectedInputDevice_;
  MicrophonePermission microphonePermission_;
  Clock& clock_;

  bool isPreparingToRecord_ = false;
  bool isRecordingFromKeyboardShortcut_ = false;
  bool isFinalizingTranscript_ = false;
  double currentAudioPowerLevel_ = 0;
  std::optional<QString> lastErrorMessage_;

  // Capture is running or opening: stopCapture() has something to stop.
  bool isCapturing_ = false;
  std::shared_ptr<ZindoStreamingTranscriptionSession> activeTranscriptionSession_;
  std::shared_ptr<ZindoAudioPrerollForwarder> audioPrerollForwarder_;
  std::optional<ZindoDictationStartSource> activeStartSource_;
  DraftTextHandler updateDraftText_;
  DraftTextHandler submitDraftText_;
  QString draftTextBeforeCurrentDictation_;
  QString latestRecognizedText_;
  bool shouldAutomaticallySubmitFinalDraft_ = false;
  bool hasFinishedCurrentDictationSession_ = false;
  std::optional<std::stop_source> finalizeFallback_;
  std::uint64_t pendingStartRequestIdentifier_ = 0;
  // The hold in progress (0: none) and the last id given out.
  std::uint64_t currentHold_ = 0;
  std::uint64_t lastHold_ = 0;
  std::optional<Clock::TimePoint> lastPermissionRequestCompletedAt_;
};

}  // namespace kestrin
