/*
 * Keeps the picked input device both in memory and in the defaults store, and resolves which
 * device a hold records from: the pick while the cached device list holds it, else the
 * enumerator's default input.
 */
#include "voice/recorder/AudioInputDeviceStore.h"

#include <algorithm>

#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin {

AudioInputDeviceStore::AudioInputDeviceStore(AudioInputDeviceEnumerating& enumerator, DefaultsStore& defaults,
                                             QObject* parent)
    : QObject(parent),
      enumerator_(enumerator),
      defaults_(defaults),
      selectedDeviceUID_(defaults.optionalString(SettingsKeys::selectedAudioInputDevice.key())),
      availableDevices_(enumerator.availableInputDevices()) {}

void AudioInputDeviceStore::setSelectedDeviceUID(std::optional<QString> uid) {
  selectedDeviceUID_ = std::move(uid);
  const QString key = SettingsKeys::selectedAudioInputDevice.key();
  if (selectedDeviceUID_) {
    defaults_.setString(key, *selectedDeviceUID_);
  } else {
    // Removing the key, rather than storing an empty string, lets the constructor read back no
    // choice at all.
    defaults_.remove(key);
  }
  emit selectedDeviceUIDChanged();
}

void AudioInputDeviceStore::refreshDevices() {
  availableDevices_ = enumerator_.availableInputDevices();
  emit availableDevicesChanged();
}

std::optional<QString> AudioInputDeviceStore::resolvedDeviceID() {
  if (!selectedDeviceUID_) return std::nullopt;
  const QString& uid = *selectedDeviceUID_;
  // Checked against the cached list, so a device plugged in since the last refreshDevices counts
  // as absent until the next refresh.
  const bool listed = std::any_of(availableDevices_.begin(), availableDevices_.end(),
                                  [&uid](const AudioInputDevice& device) { return device.id == uid; });
  if (!listed) return std::nullopt;
  return enumerator_.deviceID(uid);
}

std::optional<QString> AudioInputDeviceStore::effectiveInputDeviceID() {
  if (auto resolved = resolvedDeviceID()) return resolved;
  return enumerator_.defaultInputDeviceID();
}

}  // namespace kestrin
