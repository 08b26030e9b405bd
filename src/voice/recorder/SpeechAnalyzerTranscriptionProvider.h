#pragma once
// The on-device transcription provider: the recogniser of the platform layer (pocketsphinx with
// its US English model), loaded once by prewarm() and kept, and one streaming session per hold.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/speech/SpeechRecognizing.h"
#include "support/Clock.h"
#include "support/ClockHandle.h"
#include "voice/recorder/ZindoTranscriptionProvider.h"

namespace kestrin {

class SpeechAnalyzerTranscriptionProviderError : public ZindoLocalizedError {
 public:
  using ZindoLocalizedError::ZindoLocalizedError;
};

class SpeechAnalyzerTranscriptionProvider final : public ZindoTranscriptionProvider {
 public:
  // The user's locale as a BCP 47 tag.
  using LocaleSource = std::function<QString()>;

  // recognizer and clock must outlive the provider and its sessions.
  explicit SpeechAnalyzerTranscriptionProvider(std::shared_ptr<SpeechRecognizing> recognizer,
                                               Clock& clock = Clock::system(), LocaleSource currentLocale = {});

  QString displayName() const override { return QStringLiteral("on-device pocketsphinx"); }
  bool requiresSpeechRecognitionPermission() const override { return false; }
  Task<void> prewarm() override;
  Task<std::shared_ptr<ZindoStreamingTranscriptionSession>> startStreamingSession(
      QStringList keyterms, TextHandler onTranscriptUpdate, TextHandler onFinalTranscriptReady,
      ErrorHandler onError) override;

  std::optional<SpeechRecognizing::AssetStatus> assetStatus() const { return assetStatus_; }
  QString bestAvailableLocale() const;

 private:
  void ensureAssetsAvailable(const QString& locale);

  std::shared_ptr<SpeechRecognizing> recognizer_;
  Clock& clock_;
  LocaleSource currentLocale_;
  std::optional<SpeechRecognizing::AssetStatus> assetStatus_;
};

}  // namespace kestrin
