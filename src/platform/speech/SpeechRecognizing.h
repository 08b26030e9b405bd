#pragma once
// On-device speech recognition as the voice layer sees it: a model per locale that is loaded once
// and kept, and runs that take 16 kHz mono audio and report results. A run's partial results
// (not final) are provisional and replaced by later ones; final results come at pauses in the
// speech and once more after finish().

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "support/Task.h"

namespace kestrin {

struct SpeechRecognitionResult {
  QString text;
  bool isFinal = false;
};

class SpeechRecognitionRun {
 public:
  // Every handler runs on the main thread, and none after cancel() has returned.
  struct Handlers {
    std::function<void(SpeechRecognitionResult)> onResult;
    // After finish(), once the last final result has been reported.
    std::function<void()> onFinished;
    std::function<void(QString)> onError;
  };

  virtual ~SpeechRecognitionRun() = default;
  // Any thread; never waits for the recogniser. Samples are 16 kHz, mono, signed 16-bit.
  virtual void appendSamples(const std::int16_t* samples, std::size_t count) = 0;
  // Main thread: the end of the audio. The last final result and onFinished follow.
  virtual void finish() = 0;
  // Main thread: ends the run at once; nothing more is reported.
  virtual void cancel() = 0;
  // Main thread, after finish(): whether the last final result and onFinished are still to come,
  // the recogniser working through the audio appended before finish() or its report on the way.
  // False once onFinished has run, after cancel(), and for a run that ends without one (another
  // run took the recogniser).
  virtual bool isFinishing() const = 0;
  // Any thread: how many of the appended samples the recogniser has taken in so far. It trails
  // appendSamples() while the recogniser works through audio that queued up.
  virtual std::uint64_t samplesTakenIn() const = 0;
};

class SpeechRecognizing {
 public:
  enum class AssetStatus { Unsupported, Supported, Installed };
  using Handlers = SpeechRecognitionRun::Handlers;

  virtual ~SpeechRecognizing() = default;

  // The supported locale that serves locale (a BCP 47 tag such as "en-GB"), or "" when none does.
  virtual QString supportedLocaleEquivalent(const QString& locale) const = 0;
  virtual QStringList supportedLocales() const = 0;
  virtual QStringList installedLocales() const = 0;
  // Whether the model for locale is on this machine.
  virtual AssetStatus assetStatus(const QString& locale) const = 0;
  // Loads the model for locale unless it is loaded already. Completes with "" when the recogniser
  // is ready, or with the reason it is not.
  virtual Task<QString> prepare(QString locale) = 0;
  // A new run on the loaded model. The recogniser serves one run at a time: starting one ends the
  // one before it, which then reports nothing more.
  virtual std::unique_ptr<SpeechRecognitionRun> startRun(Handlers handlers) = 0;
};

}  // namespace kestrin
