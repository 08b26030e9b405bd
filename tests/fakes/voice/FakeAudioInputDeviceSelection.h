#pragma once
// The microphone choice as a recorder sees it, set by hand; counts the refreshes.

#include "voice/recorder/AudioInputDeviceSelecting.h"

namespace kestrin::test {

class FakeAudioInputDeviceSelection final : public AudioInputDeviceSelecting {
 public:
  std::optional<QString> device;  // what effectiveInputDeviceID() answers
  int refreshCalls = 0;

  void refreshDevices() override { ++refreshCalls; }
  std::optional<QString> effectiveInputDeviceID() override { return device; }
};

}  // namespace kestrin::test
