#pragma once
// Microphone capture through Qt Multimedia's QAudioSource (PulseAudio on the desktop), asking for
// 16 kHz mono signed 16-bit so the sound server does the resampling. The source lives on a capture
// thread of its own, which is the thread the blocks are delivered on.

#include <memory>

#include "platform/speech/AudioCapturing.h"

class QThread;

namespace kestrin {

class QtAudioCapture final : public AudioCapturing {
 public:
  QtAudioCapture();
  ~QtAudioCapture() override;
  QtAudioCapture(const QtAudioCapture&) = delete;
  QtAudioCapture& operator=(const QtAudioCapture&) = delete;

  StartResult start(QString deviceId, int blockFrames, BufferHandler handler) override;
  void stop() override;

  class Worker;

 private:
  std::unique_ptr<QThread> thread_;
  Worker* worker_ = nullptr;  // lives on thread_
};

}  // namespace kestrin
