// Which of the sound server's sources are offered as microphones, and in what order.

#include <gtest/gtest.h>

#include "platform/audio/PulseAudioInputDeviceEnumerator.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

// The expected list shows the rules: the source with true in its third field and the one whose
// last field is 0 are left out, "analog input" sorts before "Mic 2" and "Mic 2" before "Mic 10",
// and the two "USB Headset" entries keep their input order.
TEST(PulseAudioInputDeviceListTest, MonitorsAndSilentSourcesAreLeftOutAndNamesSortAsAPersonSortsThem) {
  const std::vector<PulseSourceInfo> sources = {
      {"speaker.monitor", "Monitor of Speaker", true, 2},
      {"mic10", "Mic 10", false, 1},
      {"mic2", "Mic 2", false, 1},
      {"usb_b", "USB Headset", false, 1},
      {"nochannels", "Broken", false, 0},
      {"usb_a", "USB Headset", false, 2},
      {"lower", "analog input", false, 2},
      {"noname", "", false, 1},
  };
  // "noname" has an empty description, so its shown name falls back to its id.
  const std::vector<AudioInputDevice> expected = {
      {"lower", "analog input"}, {"mic2", "Mic 2"},           {"mic10", "Mic 10"},
      {"noname", "noname"},      {"usb_b", "USB Headset"}, {"usb_a", "USB Headset"},
  };
  const auto got = PulseAudioInputDeviceEnumerator::inputDevicesOf(sources);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, expected[i].id) << i;
    EXPECT_EQ(got[i].name, expected[i].name) << i;
  }
}

TEST(PulseAudioInputDeviceListTest, NoServerMeansNoDevices) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  // This socket path cannot exist, so every call below has to cope with no server at all.
  qputenv("PULSE_SERVER", "unix:/nonexistent/kestrin-no-pulse");
  PulseAudioInputDeviceEnumerator enumerator(std::chrono::milliseconds(500));
  EXPECT_TRUE(enumerator.availableInputDevices().empty());
  EXPECT_FALSE(enumerator.defaultInputDeviceID());
  EXPECT_FALSE(enumerator.deviceID(QStringLiteral("anything")));
  // Restores PULSE_SERVER, unsetting it if it was null, so later tests still find the session's
  // server.
  if (saved.isNull()) qunsetenv("PULSE_SERVER"); else qputenv("PULSE_SERVER", saved);
}

}  // namespace
}  // namespace kestrin
