#pragma once
// The microphone the user picked, remembered under selectedAudioInputDevice, and the devices
// to pick from. A picked device that is unplugged is kept: holds use the default input meanwhile
// and the picked one again when it returns. Main thread only.

#include <QObject>
#include <optional>
#include <vector>

#include "platform/audio/AudioInputDeviceEnumerating.h"
#include "voice/recorder/AudioInputDeviceSelecting.h"

namespace kestrin {

class DefaultsStore;

class AudioInputDeviceStore final : public QObject, public AudioInputDeviceSelecting {
  Q_OBJECT

 public:
  // Both must outlive the store. Reads the stored choice (without writing it back) and the devices.
  AudioInputDeviceStore(AudioInputDeviceEnumerating& enumerator, DefaultsStore& defaults, QObject* parent = nullptr);

  // Nothing: the system default.
  const std::optional<QString>& selectedDeviceUID() const { return selectedDeviceUID_; }
  // Stores the id, or removes the key for nothing.
  void setSelectedDeviceUID(std::optional<QString> uid);
  const std::vector<AudioInputDevice>& availableDevices() const { return availableDevices_; }

  void refreshDevices() override;
  // The chosen device while it is listed, else nothing.
  std::optional<QString> resolvedDeviceID();
  std::optional<QString> effectiveInputDeviceID() override;

 signals:
  void selectedDeviceUIDChanged();
  void availableDevicesChanged();

 private:
  AudioInputDeviceEnumerating& enumerator_;
  DefaultsStore& defaults_;
  std::optional<QString> selectedDeviceUID_;
  std::vector<AudioInputDevice> availableDevices_;
};

}  // namespace kestrin
