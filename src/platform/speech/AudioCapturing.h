#pragma once
// Microphone capture: one input opened at a time, delivering its audio in blocks on a capture
// thread of its own. The recorder reads nothing else of the sound system. Nothing here makes the
// calling thread wait on the sound server: opening an input is awaited, and stopping returns at once.

#include <QString>
#include <functional>
#include <stop_token>

#include "platform/speech/AudioPCMBuffer.h"
#include "support/Task.h"

namespace kestrin {

class AudioCapturing {
 public:
  // Called for every block in order, on the capture thread; only the last, shorter block of a
  // capture may come from stop(), on the thread that calls it.
  using BufferHandler = std::function<void(const AudioPCMBuffer&)>;

  enum class StartStatus {
    Started,
    // The input gives no channels (no input device at all): nothing was started.
    NoAudio,
    // The sound system refused to open the input; errorText says why.
    Failed,
    // The caller gave up waiting (its token) before the sound system answered. The input may still
    // open later and deliver to the handler: the caller stops it.
    NoAnswer,
  };
  struct StartResult {
    StartStatus status = StartStatus::Failed;
    QString errorText;
    // The format the blocks arrive in, when started.
    AudioPCMFormat format;
  };

  virtual ~AudioCapturing() = default;

  // Opens deviceId (empty: the sound server's default input; an unknown id falls back to it with a
  // warning) and delivers blocks of about blockFrames frames to handler until stop(). A capture
  // still running, or still opening, is stopped first. The task ends on the main thread when the
  // sound system has answered; a server that hangs may never answer, so a caller bounds the wait
  // with giveUp. A start stopped before it answered still answers, but its handler is never called.
  virtual Task<StartResult> start(QString deviceId, int blockFrames, BufferHandler handler,
                                  std::stop_token giveUp) = 0;
  // Stops the input, or the one still being opened, without waiting for the sound server. When it
  // returns, the handler is not running and is never called again.
  virtual void stop() = 0;
};

}  // namespace kestrin
