#pragma once
// The microphones the sound server offers. A device is named by its id, the sound server's
// stable source name, which is also what a recorder opens; monitors of outputs are never listed.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kestrin {

struct AudioInputDevice {
  QString id;    // the source name ("alsa_input.usb-...")
  QString name;  // what a person reads ("USB Microphone")
  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

class AudioInputDeviceEnumerating {
 public:
  virtual ~AudioInputDeviceEnumerating() = default;

  // Input devices sorted by name as a person sorts them ("Mic 2" before "Mic 10"); equal names keep
  // the server's order.
  virtual std::vector<AudioInputDevice> availableInputDevices() = 0;
  // The server's default input, or nothing (no server, no default, or the default is a monitor).
  virtual std::optional<QString> defaultInputDeviceID() = 0;
  // The device of that id when the server has one by that name (any source), else nothing.
  virtual std::optional<QString> deviceID(const QString& uid) = 0;
  // Calls answered (on any thread) with whether an input device is listed, once the list is what
  // the server says now: at once while the list is current; while the server is away, after
  // asking it again at once rather than at the next retry, so a server that has just come back is
  // found. This default answers from the list as it stands.
  virtual void checkInputDevicesNow(std::function<void(bool)> answered) {
    answered(!availableInputDevices().empty());
  }
};

// Sorts by name with the locale's collation, numbers by value; stable.
void sortAudioInputDevicesByName(std::vector<AudioInputDevice>& devices);

}  // namespace kestrin
