#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"

#include <QLocale>
#include <atomic>

#include "support/ConsoleLine.h"
#include "support/MainThread.h"
#include "support/Sleep.h"
#include "support/Spawn.h"
#include "voice/recorder/SpeechAnalyzerTranscriptReducer.h"
#include "voice/recorder/ZindoAudioBufferConverter.h"

namespace kestrin {

namespace {

std::exception_ptr engineError(const QString& text) {
  return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

class SpeechAnalyzerTranscriptionSession final
    : public ZindoStreamingTranscriptionSession,
      public std::enable_shared_from_this<SpeechAnalyzerTranscriptionSession> {
 public:
  using TextHandler = ZindoTranscriptionProvider::TextHandler;
  using ErrorHandler = ZindoTranscriptionProvider::ErrorHandler;

  SpeechAnalyzerTranscriptionSession(Clock& clock, TextHandler update, TextHandler final, ErrorHandler error)
      : clock_(clock),
        onTranscriptUpdate_(std::move(update)),
        onFinalTranscriptReady_(std::move(final)),
        onError_(std::move(error)),
        audioConverter_(AudioPCMFormat::speechFormat()) {}
  ~SpeechAnalyzerTranscriptionSession() override { cancel(); }

  void begin(SpeechRecognizing& recognizer) {
    std::weak_ptr<SpeechAnalyzerTranscriptionSession> weak = weak_from_this();
    SpeechRecognizing::Handlers handlers;
    handlers.onResult = [weak](SpeechRecognitionResult result) {
      if (auto self = weak.lock()) self->handleResult(result);
    };
    handlers.onFinished = [weak] {
      if (auto self = weak.lock()) self->deliverFinalTranscriptIfNeeded();
    };
    handlers.onError = [weak](QString text) {
      if (auto self = weak.lock()) self->handleTranscriptionError(engineError(text));
    };
    run_ = recognizer.startRun(std::move(handlers));
  }

  double finalTranscriptFallbackDelaySeconds() const override { return 1.8; }

  void appendAudioBuffer(const AudioPCMBuffer& buffer) override {
    if (hasRequestedFinalTranscript_.load() || isCancelled_.load()) return;
    std::optional<AudioPCMBuffer> converted = audioConverter_.convertIfNeeded(buffer);
    const AudioPCMBuffer& feed = converted ? *converted : buffer;
    // The recogniser reads nothing but its own format; a block that could not be converted is
    // not audio it can use.
    if (!(feed.format == AudioPCMFormat::speechFormat())) return;
    samplesAppended_ += std::uint64_t(feed.frameLength());
    run_->appendSamples(reinterpret_cast<const std::int16_t*>(feed.data.constData()),
                        std::size_t(feed.frameLength()));
  }

  void requestFinalTranscript() override {
    if (hasRequestedFinalTranscript_.load() || isCancelled_.load()) return;
    hasRequestedFinalTranscript_ = true;
    run_->finish();
    fallback_.request_stop();
    fallback_ = std::stop_source{};
    spawn(fallbackAfter(clock_, weak_from_this(), fallback_.get_token()), fallback_);
  }

  bool isFinishing() const override {
    return hasRequestedFinalTranscript_.load() && !hasDeliveredFinalTranscript_ && !isCancelled_.load() &&
           !gaveUpOnTheRecognizer_ && run_->isFinishing();
  }

  void cancel() override {
    if (isCancelled_.load()) return;
    isCancelled_ = true;
    fallback_.request_stop();
    if (run_) run_->cancel();
  }

 private:
  // Delivers what was recognised once the delay has passed without the last result. While the
  // recogniser still works through the audio given before the request, that audio is what the
  // user said: the wait goes on for as long as the recogniser takes in more of it, and ends with
  // an error (or what was heard so far) only when it took in none of it for a whole delay. One that
  // has taken it all in and still owes its last result is given a few delays more, never forever.
  static Task<void> fallbackAfter(ClockHandle clock, std::weak_ptr<SpeechAnalyzerTranscriptionSession> weak,
                                  std::stop_token token) {
    constexpr int kLooksForTheLastResult = 5;
    std::optional<std::uint64_t> takenInAtLastLook;
    int looksWithoutProgress = 0;
    for (;;) {
      const WaitStatus status = co_await sleepFor(clock, std::chrono::milliseconds(1800), token);
      if (status != WaitStatus::Done) co_return;
      const std::shared_ptr<SpeechAnalyzerTranscriptionSession> self = weak.lock();
      if (!self) co_return;
      if (!self->isFinishing()) {
        self->deliverFinalTranscriptIfNeeded();
        co_return;
      }
      const std::uint64_t takenIn = self->run_->samplesTakenIn();
      looksWithoutProgress = takenInAtLastLook == takenIn ? looksWithoutProgress + 1 : 0;
      if (looksWithoutProgress > 0 &&
          (takenIn < self->samplesAppended_.load() || looksWithoutProgress >= kLooksForTheLastResult)) {
        self->gaveUpOnTheRecognizer_ = true;
        self->handleTranscriptionError(engineError(QStringLiteral("the speech decoder stopped before the end of the speech.")));
        co_return;
      }
      takenInAtLastLook = takenIn;
    }
  }

  void handleResult(const SpeechRecognitionResult& result) {
    if (isCancelled_.load()) return;
    if (result.isFinal) {
      reducer_.applyFinalized(result.text);
      if (onTranscriptUpdate_) onTranscriptUpdate_(reducer_.currentTranscript());
      // A final result of a pause in audio given before the request, which the recogniser reached
      // only after it, is not the end: the rest of what was said is still to come.
      if (hasRequestedFinalTranscript_.load() && !run_->isFinishing()) deliverFinalTranscriptIfNeeded();
    } else {
      reducer_.applyVolatile(result.text);
      if (onTranscriptUpdate_) onTranscriptUpdate_(reducer_.currentTranscript());
    }
  }

  void deliverFinalTranscriptIfNeeded() {
    if (isCancelled_.load() || hasDeliveredFinalTranscript_) return;
    hasDeliveredFinalTranscript_ = true;
    fallback_.request_stop();
    if (onFinalTranscriptReady_) onFinalTranscriptReady_(reducer_.currentTranscript());
  }

  void handleTranscriptionError(std::exception_ptr error) {
    if (isCancelled_.load()) return;
    if (hasRequestedFinalTranscript_.load() && !reducer_.currentTranscript().isEmpty()) {
      deliverFinalTranscriptIfNeeded();
      return;
    }
    if (onError_) onError_(error);
  }

  Clock& clock_;
  TextHandler onTranscriptUpdate_;
  TextHandler onFinalTranscriptReady_;
  ErrorHandler onError_;
  std::unique_ptr<SpeechRecognitionRun> run_;
  std::stop_source fallback_;
  // Used only on the append path, which the pre-roll forwarder's lock serialises.
  ZindoAudioBufferConverter audioConverter_;
  SpeechAnalyzerTranscriptReducer reducer_;
  std::atomic<bool> hasRequestedFinalTranscript_{false};
  // The samples handed to the recogniser.
  std::atomic<std::uint64_t> samplesAppended_{0};
  bool hasDeliveredFinalTranscript_ = false;
  // The recogniser stopped taking in the audio before the request; its last result is not awaited.
  bool gaveUpOnTheRecognizer_ = false;
  std::atomic<bool> isCancelled_{false};
};

}  // namespace

SpeechAnalyzerTranscriptionProvider::SpeechAnalyzerTranscriptionProvider(std::shared_ptr<SpeechRecognizing> recognizer,
                                                                         Clock& clock, LocaleSource currentLocale)
    : recognizer_(std::move(recognizer)), clock_(clock), currentLocale_(std::move(currentLocale)) {
  if (!currentLocale_) currentLocale_ = [] { return QLocale::system().bcp47Name(); };
}

QString SpeechAnalyzerTranscriptionProvider::bestAvailableLocale() const {
  for (const QString& candidate : {currentLocale_(), QStringLiteral("en-US")}) {
    const QString equivalent = recognizer_->supportedLocaleEquivalent(candidate);
    if (!equivalent.isEmpty()) return equivalent;
  }
  if (const QStringList installed = recognizer_->installedLocales(); !installed.isEmpty()) return installed.first();
  if (const QStringList supported = recognizer_->supportedLocales(); !supported.isEmpty()) return supported.first();
  return QStringLiteral("en-US");
}

void SpeechAnalyzerTranscriptionProvider::ensureAssetsAvailable(const QString& locale) {
  assetStatus_ = recognizer_->assetStatus(locale);
  switch (*assetStatus_) {
    case SpeechRecognizing::AssetStatus::Unsupported:
      throw SpeechAnalyzerTranscriptionProviderError(
          QStringLiteral("speechanalyzer dictation is not supported for this locale."));
    case SpeechRecognizing::AssetStatus::Installed:
      return;
    case SpeechRecognizing::AssetStatus::Supported:
      break;
  }
  // The model comes with the system's packages; there is nothing to download here.
  assetStatus_ = recognizer_->assetStatus(locale);
  if (assetStatus_ != SpeechRecognizing::AssetStatus::Installed)
    throw SpeechAnalyzerTranscriptionProviderError(QStringLiteral("speechanalyzer dictation model is not installed."));
}

Task<void> SpeechAnalyzerTranscriptionProvider::prewarm() {
  const QString locale = bestAvailableLocale();
  try {
    ensureAssetsAvailable(locale);
  } catch (const std::exception& e) {
    ConsoleLine::print(std::string("SpeechAnalyzer: prewarm asset check failed: ") + e.what());
    co_return;
  }
  const QString failure = co_await recognizer_->prepare(locale);
  if (!failure.isEmpty()) ConsoleLine::print("SpeechAnalyzer: prewarm failed: " + failure.toStdString());
}

Task<std::shared_ptr<ZindoStreamingTranscriptionSession>> SpeechAnalyzerTranscriptionProvider::startStreamingSession(
    QStringList keyterms, TextHandler onTranscriptUpdate, TextHandler onFinalTranscriptReady, ErrorHandler onError) {
  const QString locale = bestAvailableLocale();
  if (!keyterms.isEmpty())
    ConsoleLine::print("SpeechAnalyzer: keyterms are not supported by DictationTranscriber; ignoring.");
  ensureAssetsAvailable(locale);
  std::shared_ptr<SpeechRecognizing> recognizer = recognizer_;
  const QString failure = co_await recognizer->prepare(locale);
  if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
  auto session = std::make_shared<SpeechAnalyzerTranscriptionSession>(
      clock_, std::move(onTranscriptUpdate), std::move(onFinalTranscriptReady), std::move(onError));
  session->begin(*recognizer);
  co_return session;
}

}  // namespace kestrin
