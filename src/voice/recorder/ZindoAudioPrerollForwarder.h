#pragma once
// Keeps the first audio of a hold until the transcription session is ready, replays it into the
// session when it is attached, and passes every later block straight through. One lock orders
// forwarding (capture thread) against attaching and discarding (main thread), so no live block
// reaches the session before the whole pre-roll has.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/speech/AudioPCMBuffer.h"
#include "voice/recorder/ZindoTranscriptionProvider.h"

namespace kestrin {

class ZindoAudioPrerollForwarder {
 public:
  // 90 s at 48 kHz.
  static constexpr std::int64_t recorderMaxPendingFrames = 4'320'000;

  explicit ZindoAudioPrerollForwarder(std::int64_t maxPendingFrames) : maxPendingFrames_(maxPendingFrames) {}

  // Capture thread. Passed on when a session is attached, else kept within the bound, the oldest
  // whole blocks going first.
  void forward(const AudioPCMBuffer& buffer);
  // Main thread. Replays the pre-roll into session in order; a second attach does nothing.
  void attach(std::shared_ptr<ZindoStreamingTranscriptionSession> session);
  // Main thread. Drops the pre-roll and the session; from then on nothing passes.
  void discard();

  std::int64_t pendingFrameCount() const;

 private:
  mutable std::mutex lock_;
  std::deque<AudioPCMBuffer> pendingBuffers_;
  std::int64_t pendingFrameCount_ = 0;
  std::shared_ptr<ZindoStreamingTranscriptionSession> session_;
  bool isDiscarded_ = false;
  const std::int64_t maxPendingFrames_;
};

}  // namespace kestrin
