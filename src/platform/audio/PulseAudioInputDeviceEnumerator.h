#pragma once
// AudioInputDeviceEnumerating over PulseAudio (or PipeWire's PulseAudio server): each question is
// one short connection of its own, answered synchronously within a time limit.

#include <chrono>

#include "platform/audio/AudioInputDeviceEnumerating.h"

namespace kestrin {

struct PulseSourceInfo {
  QString name;
  QString description;
  bool isMonitor = false;
  int channels = 0;
};

class PulseAudioInputDeviceEnumerator final : public AudioInputDeviceEnumerating {
 public:
  // A sound server that has not answered within a second is not there for a hold that is starting.
  explicit PulseAudioInputDeviceEnumerator(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  std::vector<AudioInputDevice> availableInputDevices() override;
  std::optional<QString> defaultInputDeviceID() override;
  std::optional<QString> deviceID(const QString& uid) override;

  // The listed devices of a source list: monitors and sources without channels left out, sorted.
  static std::vector<AudioInputDevice> inputDevicesOf(const std::vector<PulseSourceInfo>& sources);

 private:
  struct Snapshot {
    bool ok = false;
    std::vector<PulseSourceInfo> sources;
    QString defaultSourceName;
  };
  Snapshot query();

  std::chrono::milliseconds timeout_;
};

}  // namespace kestrin
