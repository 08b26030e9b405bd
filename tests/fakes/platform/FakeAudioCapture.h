#pragma once
// A microphone the test plays blocks into: deliver() calls the handler of the running capture
// (on the calling thread), start() answers what the test set: at once, or, with answerLater, when
// the test calls answerStart() (a slow or hung sound server).

#include <optional>
#include <vector>

#include "platform/speech/AudioCapturing.h"
#include "support/OneShot.h"

namespace kestrin::test {

class FakeAudioCapture final : public AudioCapturing {
 public:
  StartResult answer{StartStatus::Started, {}, AudioPCMFormat::speechFormat()};
  bool answerLater = false;
  std::vector<QString> startedDevices;
  int stopCalls = 0;
  bool running = false;

  Task<StartResult> start(QString deviceId, int, BufferHandler handler, std::stop_token giveUp) override {
    stopRunning();
    startedDevices.push_back(deviceId);
    const int mine = ++starts_;
    if (answerLater) {
      auto [sender, receiver] = makeOneShot<bool>();
      pending_.emplace(std::move(sender));
      const std::optional<bool> answered = co_await receiver.wait(giveUp);
      if (!answered) co_return StartResult{StartStatus::NoAnswer, {}, {}};
    }
    // A start stopped (or followed by another) before it answered delivers nothing.
    if (answer.status == StartStatus::Started && mine == starts_ && !stoppedSince(mine)) {
      handler_ = std::move(handler);
      running = true;
    }
    co_return answer;
  }
  void stop() override {
    ++stopCalls;
    stoppedAt_ = starts_;
    stopRunning();
  }
  // Answers the start waiting with answerLater; false when none waits.
  bool answerStart() { return pending_ && std::exchange(pending_, std::nullopt)->send(true); }
  // Plays one block; false when no capture runs.
  bool deliver(const AudioPCMBuffer& buffer) {
    if (!handler_) return false;
    handler_(buffer);
    return true;
  }

 private:
  void stopRunning() {
    running = false;
    handler_ = nullptr;
  }
  bool stoppedSince(int start) const { return stoppedAt_ >= start; }

  BufferHandler handler_;
  std::optional<OneShotSender<bool>> pending_;
  int starts_ = 0;
  int stoppedAt_ = 0;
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
