#pragma once
// On-device recognition with pocketsphinx and its US English model. One decoder, built on a
// worker thread the first time it is prepared (a few hundred milliseconds, about 100 MB) and kept
// for the life of the recogniser. Audio is decoded on that worker as it arrives; the decoder's
// voice activity detection ends an utterance at a pause, which gives a final result while the
// speaker goes on.

#include <QString>
#include <chrono>
#include <memory>

#include "platform/speech/SpeechRecognizing.h"

namespace kestrin {

class PocketsphinxSpeechRecognizer final : public SpeechRecognizing {
 public:
  // The folder of the pocketsphinx model (the package's modeldir), holding en-us/en-us (the
  // acoustic model), en-us.lm.bin and cmudict-en-us.dict.
  static QString defaultModelDirectory();

  enum class Search {
    // Without the flat-lexicon pass, with the best-path search: the word error rate of the
    // defaults, the end of an utterance decoded several times faster.
    QuickFinal,
    // pocketsphinx's own defaults; the benchmark's baseline.
    Defaults,
  };

  explicit PocketsphinxSpeechRecognizer(QString modelDirectory = defaultModelDirectory(),
                                        Search search = Search::QuickFinal);
  ~PocketsphinxSpeechRecognizer() override;
  PocketsphinxSpeechRecognizer(const PocketsphinxSpeechRecognizer&) = delete;
  PocketsphinxSpeechRecognizer& operator=(const PocketsphinxSpeechRecognizer&) = delete;

  QString supportedLocaleEquivalent(const QString& locale) const override;
  QStringList supportedLocales() const override;
  QStringList installedLocales() const override;
  AssetStatus assetStatus(const QString& locale) const override;
  Task<QString> prepare(QString locale) override;
  std::unique_ptr<SpeechRecognitionRun> startRun(Handlers handlers) override;

  // Where the end of the last run went: finish() called, the decoder reaching it after the audio
  // queued before it, and the final result ready to post. For the latency benchmark.
  struct FinishTimings {
    std::chrono::steady_clock::time_point requested, started, ended;
  };
  FinishTimings lastFinishTimings() const;

  struct Engine;

 private:
  bool modelFilesPresent() const;

  QString modelDirectory_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace kestrin
