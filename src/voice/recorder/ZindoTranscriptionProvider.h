#pragma once
// The recorder's view of a speech engine: a provider that prepares the engine and opens one
// streaming session per hold, and the session that takes the captured audio and reports the
// transcript through three callbacks.

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/speech/AudioPCMBuffer.h"
#include "support/Task.h"

namespace kestrin {

// An error that carries its own sentence for the user.
class ZindoLocalizedError : public std::runtime_error {
 public:
  explicit ZindoLocalizedError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString localizedDescription() const { return QString::fromStdString(what()); }
};

class ZindoStreamingTranscriptionSession {
 public:
  virtual ~ZindoStreamingTranscriptionSession() = default;
  // How long the session waits for the engine's last result after requestFinalTranscript()
  // before it delivers what it has.
  virtual double finalTranscriptFallbackDelaySeconds() const = 0;
  // Any thread (the capture thread while live). Dropped after the final transcript was requested
  // or the session cancelled.
  virtual void appendAudioBuffer(const AudioPCMBuffer& buffer) = 0;
  // Ends the audio and asks for the final transcript. Only the first call counts.
  virtual void requestFinalTranscript() = 0;
  // Ends the session at once without a final transcript. Only the first call counts.
  virtual void cancel() = 0;
  // After requestFinalTranscript(), until the final transcript is delivered: whether the engine is
  // still working through the audio it was given before the request (on a loaded machine that can
  // take longer than the fallback delay). A session that gives up on a stalled engine itself
  // reports it; one whose engine has nothing queued says false.
  virtual bool isFinishing() const { return false; }
};

class ZindoTranscriptionProvider {
 public:
  using TextHandler = std::function<void(const QString&)>;
  using ErrorHandler = std::function<void(std::exception_ptr)>;

  virtual ~ZindoTranscriptionProvider() = default;
  virtual QString displayName() const = 0;
  virtual bool requiresSpeechRecognitionPermission() const = 0;
  // Loads what the engine needs so the first session opens quickly. Never fails.
  virtual Task<void> prewarm() { co_return; }
  // A session ready for audio. Every callback runs on the main thread: onTranscriptUpdate with
  // the whole transcript so far after every result; onFinalTranscriptReady at most once, only
  // after requestFinalTranscript() and never after cancel(); onError for a recognition failure.
  // Throws when the engine cannot serve.
  virtual Task<std::shared_ptr<ZindoStreamingTranscriptionSession>> startStreamingSession(
      QStringList keyterms, TextHandler onTranscriptUpdate, TextHandler onFinalTranscriptReady,
      ErrorHandler onError) = 0;
};

}  // namespace kestrin
