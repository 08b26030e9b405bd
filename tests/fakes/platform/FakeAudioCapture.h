#pragma once
// A microphone the test plays blocks into: deliver() calls the handler of the running capture
// (on the calling thread), start() answers what the test set.

#include <vector>

#include "platform/speech/AudioCapturing.h"

namespace kestrin::test {

class FakeAudioCapture final : public AudioCapturing {
 public:
  StartResult answer{StartStatus::Started, {}, AudioPCMFormat::speechFormat()};
  std::vector<QString> startedDevices;
  int stopCalls = 0;
  bool running = false;

  StartResult start(QString deviceId, int, BufferHandler handler) override {
    startedDevices.push_back(deviceId);
    if (answer.status == StartStatus::Started) {
      handler_ = std::move(handler);
      running = true;
    }
    return answer;
  }
  void stop() override {
    ++stopCalls;
    running = false;
    handler_ = nullptr;
  }
  // Plays one block; false when no capture runs.
  bool deliver(const AudioPCMBuffer& buffer) {
    if (!handler_) return false;
    handler_(buffer);
    return true;
  }

 private:
  BufferHandler handler_;
};

// A block of frames 16 kHz mono samples, all equal to value.
inline AudioPCMBuffer constantBlock(std::int16_t value, int frames = 1024) {
  AudioPCMBuffer b{AudioPCMFormat::speechFormat(), QByteArray(frames * 2, Qt::Uninitialized)};
  auto* p = reinterpret_cast<std::int16_t*>(b.data.data());
  for (int i = 0; i < frames; ++i) p[i] = value;
  return b;
}

// The first sample of a block, for telling blocks apart.
inline std::int16_t blockMark(const AudioPCMBuffer& b) {
  return b.data.size() >= 2 ? *reinterpret_cast<const std::int16_t*>(b.data.constData()) : std::int16_t(-1);
}

}  // namespace kestrin::test
