#pragma once
// Microphone capture straight from PulseAudio (or PipeWire's PulseAudio server), as 16 kHz mono
// signed 16-bit so the sound server does the resampling. One libpulse main loop runs on a thread
// of its own for the life of the capture object, with one connection to the server that every
// start records through while the server lives (a start then only opens a stream); a server that
// restarted, or came back after a while away, is connected to again at the next start. Nothing
// waits on the server: the loop's thread only ever waits in its own poll, so a server that stops
// answering holds up no thread; stopping and destruction drop the stream (and destruction the
// connection) at once, whatever the server does.

#include <memory>

#include "platform/speech/AudioCapturing.h"

namespace kestrin {

class PulseAudioCapture final : public AudioCapturing {
 public:
  PulseAudioCapture();
  // Stops the capture and ends the loop's thread; bounded, even with a server that hangs.
  ~PulseAudioCapture() override;
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  Task<StartResult> start(QString deviceId, int blockFrames, BufferHandler handler, std::stop_token giveUp) override;
  void stop() override;

  class Delivery;
  class Loop;
  class Capture;

 private:
  std::unique_ptr<Loop> loop_;
  // The running (or opening) capture, if any.
  std::shared_ptr<Capture> current_;
};

}  // namespace kestrin
