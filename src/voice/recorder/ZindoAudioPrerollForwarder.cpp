/*
 * Every member function takes lock_, so a forward() that arrives during attach() waits until the
 * whole pre-roll has been replayed. Once discard() has run, forward() and attach() return at once
 * and the pending queue stays empty.
 */
#include "voice/recorder/ZindoAudioPrerollForwarder.h"

namespace kestrin {

void ZindoAudioPrerollForwarder::forward(const AudioPCMBuffer& buffer) {
  std::lock_guard guard(lock_);
  if (isDiscarded_) return;
  if (session_) {
    session_->appendAudioBuffer(buffer);
    return;
  }
  pendingBuffers_.push_back(buffer);
  pendingFrameCount_ += buffer.frameLength();
  // The oldest blocks are dropped first. A single block longer than the bound is dropped as well,
  // which leaves the queue empty and the count at 0.
  while (pendingFrameCount_ > maxPendingFrames_ && !pendingBuffers_.empty()) {
    pendingFrameCount_ -= pendingBuffers_.front().frameLength();
    pendingBuffers_.pop_front();
  }
}

void ZindoAudioPrerollForwarder::attach(std::shared_ptr<ZindoStreamingTranscriptionSession> session) {
  std::lock_guard guard(lock_);
  if (isDiscarded_ || session_ || !session) return;
  for (const AudioPCMBuffer& buffer : pendingBuffers_) session->appendAudioBuffer(buffer);
  pendingBuffers_.clear();
  pendingFrameCount_ = 0;
  session_ = std::move(session);
}

void ZindoAudioPrerollForwarder::discard() {
  // The session is moved out while the lock is held, but its last reference here is only released
  // after the guard's scope ends, so whatever its destruction does runs without lock_ held.
  std::shared_ptr<ZindoStreamingTranscriptionSession> dropped;
  {
    std::lock_guard guard(lock_);
    isDiscarded_ = true;
    pendingBuffers_.clear();
    pendingFrameCount_ = 0;
    dropped = std::move(session_);
  }
}

std::int64_t ZindoAudioPrerollForwarder::pendingFrameCount() const {
  std::lock_guard guard(lock_);
  return pendingFrameCount_;
}

}  // namespace kestrin
