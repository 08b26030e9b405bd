#pragma once
// AudioInputDeviceEnumerating over PulseAudio (or PipeWire's PulseAudio server). One connection,
// on a thread of its own, keeps a copy of the sources and of the default source that the server's
// change events keep current; every question is answered from that copy at once, so a sound
// server that hangs never holds up the caller (who then gets the last list the server gave). A
// server that goes away empties the list, and is connected to again once it is back: tried once a
// second, and at once when someone needs the list (checkInputDevicesNow).

#include <chrono>
#include <memory>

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
  // Connects, and waits up to firstListTimeout for the server's first list so that whoever reads
  // first finds the devices; a server that has not answered by then is not there yet. Nothing
  // after the construction waits on the server.
  explicit PulseAudioInputDeviceEnumerator(
      std::chrono::milliseconds firstListTimeout = std::chrono::milliseconds(1000));
  ~PulseAudioInputDeviceEnumerator() override;
  PulseAudioInputDeviceEnumerator(const PulseAudioInputDeviceEnumerator&) = delete;
  PulseAudioInputDeviceEnumerator& operator=(const PulseAudioInputDeviceEnumerator&) = delete;

  std::vector<AudioInputDevice> availableInputDevices() override;
  std::optional<QString> defaultInputDeviceID() override;
  std::optional<QString> deviceID(const QString& uid) override;
  void checkInputDevicesNow(std::function<void(bool)> answered) override;

  // The listed devices of a source list: monitors and sources without channels left out, sorted.
  static std::vector<AudioInputDevice> inputDevicesOf(const std::vector<PulseSourceInfo>& sources);

 private:
  class Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kestrin
