#pragma once
// An input-device list that tests set by hand; counts how often it was read.

#include "platform/audio/AudioInputDeviceEnumerating.h"

namespace kestrin::test {

class FakeAudioInputDeviceEnumerator final : public AudioInputDeviceEnumerating {
 public:
  std::vector<AudioInputDevice> devices;     // listed input devices
  std::vector<QString> otherSources;         // known to the server but not listed (monitors)
  std::optional<QString> defaultDevice;
  int listCalls = 0;

  std::vector<AudioInputDevice> availableInputDevices() override {
    ++listCalls;
    return devices;
  }
  std::optional<QString> defaultInputDeviceID() override { return defaultDevice; }
  std::optional<QString> deviceID(const QString& uid) override {
    for (const auto& d : devices) {
      if (d.id == uid) return d.id;
    }
    for (const auto& s : otherSources) {
      if (s == uid) return s;
    }
    return std::nullopt;
  }
};

}  // namespace kestrin::test
