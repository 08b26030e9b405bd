#pragma once
// What the recorder needs of the microphone choice at the start of a hold: a fresh device list,
// then the device to record from.

#include <QString>
#include <optional>

namespace kestrin {

class AudioInputDeviceSelecting {
 public:
  virtual ~AudioInputDeviceSelecting() = default;

  // Reads the device list again (a microphone may have come or gone since the last hold).
  virtual void refreshDevices() = 0;
  // The sound server's source name to record from: the user's choice while it is connected, else
  // the server's default input; nothing when there is neither (record from the default stream).
  virtual std::optional<QString> effectiveInputDeviceID() = 0;
};

}  // namespace kestrin
