#pragma once
// Microphone capture through Qt Multimedia's QAudioSource (PulseAudio on the desktop), asking for
// 16 kHz mono signed 16-bit so the sound server does the resampling. The source lives on a capture
// thread of its own, which opens it, stops it and delivers its blocks; the main thread only posts
// to it. Opening blocks in Qt until the server answers, so a start that has not answered when the
// next one comes (a hung server) keeps its thread to itself, and the next start gets a new one.

#include <memory>

#include "platform/speech/AudioCapturing.h"

class QThread;

namespace kestrin {

class QtAudioCapture final : public AudioCapturing {
 public:
  QtAudioCapture();
  // Waits a little for the capture thread to stop its input; one held by a hung server is left
  // to end on its own.
  ~QtAudioCapture() override;
  QtAudioCapture(const QtAudioCapture&) = delete;
  QtAudioCapture& operator=(const QtAudioCapture&) = delete;

  Task<StartResult> start(QString deviceId, int blockFrames, BufferHandler handler, std::stop_token giveUp) override;
  void stop() override;

  class Worker;
  class Delivery;

 private:
  void launchThread();
  // Lets the capture thread end once its work is done; it deletes itself then.
  void retireThread();

  QThread* thread_ = nullptr;
  Worker* worker_ = nullptr;  // lives on thread_
  // Where the running (or opening) capture delivers; closed by stop().
  std::shared_ptr<Delivery> delivery_;
};

}  // namespace kestrin
