#pragma once
// Microphone capture: one input opened at a time, delivering its audio in blocks on a capture
// thread of its own. The recorder reads nothing else of the sound system.

#include <QString>
#include <functional>

#include "platform/speech/AudioPCMBuffer.h"

namespace kestrin {

class AudioCapturing {
 public:
  // Called on the capture thread, never on the main thread, for every block in order.
  using BufferHandler = std::function<void(const AudioPCMBuffer&)>;

  enum class StartStatus {
    Started,
    // The input gives no channels (no input device at all): nothing was started.
    NoAudio,
    // The sound system refused to open the input; errorText says why.
    Failed,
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
  // still running is stopped first.
  virtual StartResult start(QString deviceId, int blockFrames, BufferHandler handler) = 0;
  // Stops the input. When it returns, the handler is not running and is never called again.
  virtual void stop() = 0;
};

}  // namespace kestrin
