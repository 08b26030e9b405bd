// The microphone choice: what is remembered, and which device a hold records from.

#include <gtest/gtest.h>

#include "fakes/platform/FakeAudioInputDeviceEnumerator.h"
#include "platform/system/DefaultsStore.h"
#include "voice/recorder/AudioInputDeviceStore.h"

namespace kestrin {
namespace {

// The same key is read by every store, so a choice made through one store is seen by the next.
const QString kKey = QStringLiteral("selectedAudioInputDeviceUID");

class AudioInputDeviceStoreTest : public ::testing::Test {
 protected:
  test::FakeAudioInputDeviceEnumerator devices;
  MemoryDefaultsStore defaults;

  // `speaker.monitor` is known to the enumerator as another source but is not in the device list.
  // `builtin_mic` is the system default.
  void SetUp() override {
    devices.devices = {{"usb_mic", "USB Mic"}, {"builtin_mic", "Built-in Mic"}};
    devices.otherSources = {"speaker.monitor"};
    devices.defaultDevice = QStringLiteral("builtin_mic");
  }
};

// With nothing stored, nothing resolves, and the effective device is the system default. Reading
// does not write the key.
TEST_F(AudioInputDeviceStoreTest, NothingStoredUsesTheDefault) {
  AudioInputDeviceStore store(devices, defaults);
  EXPECT_FALSE(store.selectedDeviceUID());
  EXPECT_EQ(store.availableDevices(), devices.devices);
  EXPECT_FALSE(store.resolvedDeviceID());
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("builtin_mic"));
  EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(AudioInputDeviceStoreTest, SettingStoresAndClearingRemoves) {
  AudioInputDeviceStore store(devices, defaults);
  store.setSelectedDeviceUID(QStringLiteral("usb_mic"));
  EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("usb_mic"));
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("usb_mic"));
  // A second store (the next launch) reads the choice.
  AudioInputDeviceStore next(devices, defaults);
  EXPECT_EQ(next.selectedDeviceUID(), QStringLiteral("usb_mic"));
  // Clearing removes the key instead of storing an empty value. The effective device falls back to
  // the default.
  store.setSelectedDeviceUID(std::nullopt);
  EXPECT_FALSE(defaults.contains(kKey));
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("builtin_mic"));
}

TEST_F(AudioInputDeviceStoreTest, AnUnpluggedChoiceFallsBackAndIsKept) {
  defaults.setString(kKey, QStringLiteral("usb_mic"));
  AudioInputDeviceStore store(devices, defaults);
  const auto plugged = devices.devices;
  devices.devices.erase(devices.devices.begin());
  // After the refresh the stored choice no longer resolves, so the default is used. The stored UID
  // is kept, and re-plugging brings it back on the next refresh.
  store.refreshDevices();
  EXPECT_FALSE(store.resolvedDeviceID());
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("builtin_mic"));
  EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("usb_mic"));
  EXPECT_EQ(store.selectedDeviceUID(), QStringLiteral("usb_mic"));
  devices.devices = plugged;
  store.refreshDevices();
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("usb_mic"));
}

TEST_F(AudioInputDeviceStoreTest, AStoredSourceThatIsNotListedIsNeverUsed) {
  // A monitor of the speakers is known to the server but is no microphone.
  defaults.setString(kKey, QStringLiteral("speaker.monitor"));
  AudioInputDeviceStore store(devices, defaults);
  EXPECT_FALSE(store.resolvedDeviceID());
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("builtin_mic"));
  devices.devices.clear();
  devices.defaultDevice.reset();
  // With no listed devices and no default, there is no effective device at all.
  store.refreshDevices();
  EXPECT_TRUE(store.availableDevices().empty());
  EXPECT_FALSE(store.effectiveInputDeviceID());
}

}  // namespace
}  // namespace kestrin
