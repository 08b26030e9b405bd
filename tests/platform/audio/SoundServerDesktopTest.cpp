// The microphones and the cues on the session's real PulseAudio: the fixture's virtual microphone
// plus two sources this test adds and takes away, and the speaker's monitor recorded while a cue
// plays; and the microphones of a server of the test's own that it stops, ends and starts again.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <link.h>

#include "platform/audio/CanberraSoundEventPlayer.h"
#include "platform/audio/PulseAudioInputDeviceEnumerator.h"
#include "platform/system/DefaultsStore.h"
#include "support/PrivateSoundServer.h"
#include "support/QtPrinting.h"
#include "voice/recorder/AudioInputDeviceStore.h"
#include "voice/recorder/ZindoDictationManager.h"
#include "voice/cues/SoundThemeCuePlayer.h"
#include "voice/cues/ZindoAudioCue.h"

namespace kestrin {
namespace {

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

QString pactl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("pactl"), args);
  // pactl answers in milliseconds on the private server; a hung server fails the test instead.
  if (!p.waitForFinished(5000) || p.exitCode() != 0) {
    ADD_FAILURE() << "pactl " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A microphone fed from the fixture's feed sink, named for people as description.
QString addSource(const QString& name, const QString& description) {
  return pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("master=%1.monitor").arg(env("KESTRIN_MIC_FEED")),
                QStringLiteral("source_name=%1").arg(name),
                QStringLiteral("source_properties='device.description=\"%1\"'").arg(description)});
}

using namespace std::chrono_literals;

// Polls until `done`, at most `limit`; the enumerator's own thread does the work meanwhile.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QThread::msleep(20);
  }
  return true;
}

QStringList namesOf(const std::vector<AudioInputDevice>& devices) {
  QStringList names;
  for (const auto& d : devices) names << d.name;
  return names;
}

class SoundServerDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/desktop-session.sh";
  }
};

TEST_F(SoundServerDesktopTest, MicrophoneTable) {
  const QString mic10 = addSource(QStringLiteral("kestrin_test_mic10"), QStringLiteral("Test Mic 10"));
  const QString mic2 = addSource(QStringLiteral("kestrin_test_mic2"), QStringLiteral("Test Mic 2"));
  ASSERT_FALSE(mic10.isEmpty());
  ASSERT_FALSE(mic2.isEmpty());

  PulseAudioInputDeviceEnumerator enumerator;
  const auto devices = enumerator.availableInputDevices();
  QStringList ids;
  for (const auto& d : devices) ids << d.id;
  // Monitors of the speaker and of the feed are on the server but never offered.
  EXPECT_EQ(namesOf(devices), (QStringList{"Kestrin_Virtual_Mic", "Test Mic 2", "Test Mic 10"}));
  EXPECT_EQ(ids, (QStringList{env("KESTRIN_MIC"), "kestrin_test_mic2", "kestrin_test_mic10"}));
  EXPECT_EQ(enumerator.defaultInputDeviceID(), env("KESTRIN_MIC"));
  EXPECT_EQ(enumerator.deviceID(env("KESTRIN_SPEAKER") + ".monitor"), env("KESTRIN_SPEAKER") + ".monitor");
  EXPECT_FALSE(enumerator.deviceID(QStringLiteral("kestrin_no_such_source")));

  // The choice, unplugged and plugged back: each change reaches the list by itself, before the
  // next hold asks.
  const auto listed = [&](const QStringList& names) {
    return waitUntil([&] { return namesOf(enumerator.availableInputDevices()) == names; });
  };
  MemoryDefaultsStore defaults;
  AudioInputDeviceStore store(enumerator, defaults);
  store.setSelectedDeviceUID(QStringLiteral("kestrin_test_mic10"));
  store.refreshDevices();
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("kestrin_test_mic10"));
  pactl({QStringLiteral("unload-module"), mic10});
  EXPECT_TRUE(listed({"Kestrin_Virtual_Mic", "Test Mic 2"}));
  store.refreshDevices();
  EXPECT_EQ(store.availableDevices().size(), 2u);
  EXPECT_EQ(store.effectiveInputDeviceID(), env("KESTRIN_MIC"));
  EXPECT_EQ(defaults.stringValue(QStringLiteral("selectedAudioInputDeviceUID")), QStringLiteral("kestrin_test_mic10"));
  const QString again = addSource(QStringLiteral("kestrin_test_mic10"), QStringLiteral("Test Mic 10"));
  EXPECT_TRUE(listed({"Kestrin_Virtual_Mic", "Test Mic 2", "Test Mic 10"}));
  store.refreshDevices();
  EXPECT_EQ(store.effectiveInputDeviceID(), QStringLiteral("kestrin_test_mic10"));

  // A monitor made the server's default is still no microphone.
  pactl({QStringLiteral("set-default-source"), env("KESTRIN_SPEAKER") + ".monitor"});
  EXPECT_TRUE(waitUntil([&] { return !enumerator.defaultInputDeviceID(); }));
  store.setSelectedDeviceUID(env("KESTRIN_SPEAKER") + ".monitor");
  EXPECT_FALSE(store.effectiveInputDeviceID());
  pactl({QStringLiteral("set-default-source"), env("KESTRIN_MIC")});
  EXPECT_TRUE(waitUntil([&] { return enumerator.defaultInputDeviceID() == env("KESTRIN_MIC"); }));

  pactl({QStringLiteral("unload-module"), again});
  pactl({QStringLiteral("unload-module"), mic2});
}

using test::PrivateSoundServer;
using test::ResumeWatchdog;
using test::ScopedSoundServer;

// What a hold asks for its microphone (the recorder's own call) answers at once from the last list
// while the server hangs, and the list follows the server as it goes and comes back.
TEST_F(SoundServerDesktopTest, AHoldDoesNotWaitOnAHungServerAndTheListFollowsTheServer) {
  PrivateSoundServer server;
  ASSERT_TRUE(server.start());
  ScopedSoundServer useIt(server.address());
  PulseAudioInputDeviceEnumerator enumerator;
  MemoryDefaultsStore defaults;
  AudioInputDeviceStore store(enumerator, defaults);
  store.setSelectedDeviceUID(QStringLiteral("private_mic2"));
  const auto hold = ZindoDictationManager::inputDeviceOf(store);
  const auto listed = [&](const QStringList& names) {
    return waitUntil([&] { return namesOf(enumerator.availableInputDevices()) == names; });
  };
  ASSERT_TRUE(listed({"Private_Mic"}));
  const std::optional<QString> second = server.pactl(
      {QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("master=private_feed.monitor"),
       QStringLiteral("source_name=private_mic2"), QStringLiteral("source_properties=device.description=Private_Mic_2")});
  ASSERT_TRUE(second);
  ASSERT_TRUE(listed({"Private_Mic", "Private_Mic_2"}));
  EXPECT_EQ(hold(), QStringLiteral("private_mic2"));

  // Hung: the hold gets the chosen microphone of the last list, without a question to the server
  // (one costs up to the server's deadline of a second; the copy answers in microseconds), and the
  // cue a press plays is left to the player's own thread.
  server.pause();
  {
    ResumeWatchdog watchdog(server, 10s);
    QElapsedTimer clock;
    clock.start();
    const QString device = hold();
    const qint64 elapsedMs = clock.elapsed();
    EXPECT_EQ(device, QStringLiteral("private_mic2"));
    EXPECT_EQ(namesOf(store.availableDevices()), (QStringList{"Private_Mic", "Private_Mic_2"}));
    EXPECT_EQ(enumerator.defaultInputDeviceID(), QStringLiteral("private_mic"));
    EXPECT_LT(elapsedMs, 500);
    CanberraSoundEventPlayer events;
    SoundThemeCuePlayer cues(events);
    clock.restart();
    for (int i = 0; i < 5; ++i) cues.play(zindoAudioCueSoundName(ZindoAudioCue::recordingStarted));
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(watchdog.finish()) << "a call waited on the stopped server";
  }
  server.resume();

  // Back from the pause, on the same connection: a microphone unplugged leaves the list, and the
  // hold falls back to the default.
  ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), *second}));
  EXPECT_TRUE(listed({"Private_Mic"}));
  EXPECT_EQ(hold(), QStringLiteral("private_mic"));

  // Gone: nothing to record from; the default stream is used.
  server.end();
  EXPECT_TRUE(listed({}));
  EXPECT_EQ(hold(), QString());
  EXPECT_FALSE(enumerator.defaultInputDeviceID());

  // Back: the list is read again without anyone asking.
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(listed({"Private_Mic"}));
  EXPECT_EQ(hold(), QStringLiteral("private_mic"));
}

// The loudest sample (0..1) of 16-bit PCM.
double peakOf(const QByteArray& pcm) {
  int peak = 0;
  for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
    qint16 sample;
    std::memcpy(&sample, pcm.constData() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak / 32768.0;
}

// The loudest sample (0..1) on the speaker's monitor while `during` runs and after: when `loud` is
// given, until a sound louder than that has played and ended (however late a loaded machine plays
// it; at most 20 s), else for two seconds (the theme's cues are all shorter).
double speakerPeakWhile(const std::function<void()>& during, std::optional<double> loud = std::nullopt) {
  QProcess recorder;
  recorder.start(QStringLiteral("parec"),
                 {QStringLiteral("--latency-msec=50"), QStringLiteral("--device=%1.monitor").arg(env("KESTRIN_SPEAKER")),
                  QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"),
                  QStringLiteral("--raw")});
  if (!recorder.waitForStarted(5000)) return -1;
  // The recording stream is connected before the sound starts: its first samples have come.
  QElapsedTimer connecting;
  connecting.start();
  while (recorder.bytesAvailable() == 0 && connecting.elapsed() < 20000) recorder.waitForReadyRead(100);
  recorder.readAllStandardOutput();
  during();
  QByteArray pcm;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < (loud ? 20000 : 2000)) {
    recorder.waitForReadyRead(100);
    pcm += recorder.readAllStandardOutput();
    // Heard, and over: the last half second is quiet again, so the next measurement hears none of it.
    if (loud && peakOf(pcm) > *loud && pcm.size() > 44100 && peakOf(pcm.right(44100)) < 0.01) break;
  }
  recorder.terminate();
  recorder.waitForFinished(3000);
  pcm += recorder.readAllStandardOutput();
  return peakOf(pcm);
}

TEST_F(SoundServerDesktopTest, EachCueReachesTheSpeaker) {
  // An idle null sink drops the first part of a stream that wakes it (a short cue almost whole);
  // a stream of silence keeps it running, as a desktop's sound card keeps running.
  QProcess silence;
  silence.setStandardInputFile(QStringLiteral("/dev/zero"));
  silence.start(QStringLiteral("pacat"), {QStringLiteral("--latency-msec=50"),
                                          QStringLiteral("--device=%1").arg(env("KESTRIN_SPEAKER")),
                                          QStringLiteral("--format=s16le"), QStringLiteral("--channels=2")});
  ASSERT_TRUE(silence.waitForStarted(5000));
  // Its stream is playing once the server lists it.
  QElapsedTimer connecting;
  connecting.start();
  const auto playing = [] {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    pactl.waitForFinished(5000);
    return !pactl.readAllStandardOutput().trimmed().isEmpty();
  };
  while (!playing() && connecting.elapsed() < 20000) QThread::msleep(50);
  ASSERT_TRUE(playing());
  CanberraSoundEventPlayer events;
  SoundThemeCuePlayer cues(events);
  // Without a cue the speaker is silent: the measurement can tell.
  EXPECT_LT(speakerPeakWhile([] {}), 0.01);
  const ZindoAudioCue all[] = {ZindoAudioCue::recordingStarted, ZindoAudioCue::recordingStopped,
                               ZindoAudioCue::runSucceeded, ZindoAudioCue::runFailed, ZindoAudioCue::approvalPrompt};
  for (ZindoAudioCue cue : all) {
    const std::string_view name = zindoAudioCueSoundName(cue);
    const double peak = speakerPeakWhile([&] { cues.play(name); }, 0.05);
    // The quietest cue (Pop) peaks at 0.11 in the theme's file.
    EXPECT_GT(peak, 0.05) << name;
  }
  // A name no cue has plays nothing.
  EXPECT_LT(speakerPeakWhile([&] { cues.play("Sosumi"); }), 0.01);
  silence.terminate();
  silence.waitForFinished(3000);
}

// Whether a shared object whose path holds `part` is loaded in this process.
bool loaded(const char* part) {
  struct Search {
    const char* part;
    bool found;
  } search{part, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->part)) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

// libcanberra plays each sound on a thread of its output driver, a module it loads on the first
// sound and unloads with the context; the thread can still be returning into the module when the
// context's destruction has waited for it and unloaded it, which crashed the application on quit
// right after a cue. A player going away, while its sound still plays, leaves the driver loaded
// and the sounds of later players still play.
TEST_F(SoundServerDesktopTest, APlayerGoingAwayMidSoundLeavesTheOutputDriverLoaded) {
  for (int i = 0; i < 3; ++i) {
    auto events = std::make_unique<CanberraSoundEventPlayer>();
    events->playEvent("complete");
    ASSERT_TRUE(waitUntil([] { return loaded("libcanberra-"); }, 5s)) << "the sound went through no output driver";
    QThread::msleep(20);
    events.reset();
    EXPECT_TRUE(loaded("libcanberra-")) << "the output driver was unloaded with the player, round " << i;
  }
}

}  // namespace
}  // namespace kestrin
