// Holding Control+Alt on the real X server records the virtual microphone and delivers what was
// said: the keys pressed through XTest, the XKB shortcut monitor, PulseAudio capture and the
// pocketsphinx provider, put together as the application does. A silent hold delivers nothing.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "fakes/platform/FlitePhrase.h"
#include "platform/display/X11ModifierMonitor.h"
#include "platform/permissions/LinuxPermissionChecker.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "platform/speech/PulseAudioCapture.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/Spawn.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"
#include "voice/recorder/ZindoDictationManager.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using Shortcut = ZindoPushToTalkShortcut;

class VoiceHoldDesktopTest : public ::testing::Test {
 protected:
  VoiceHoldDesktopTest() {
    recorder = std::make_unique<ZindoDictationManager>(
        provider, capture, [] { return QString(); },
        [this](std::stop_token token) { return permissions.hasMicrophonePermission(token); }, still);
    QObject::connect(recorder.get(), &ZindoDictationManaging::currentAudioPowerLevelChanged,
                     [this](double level) { peak = std::max(peak, level); });
    // What the coordinator's shortcut intake does with the command shortcut.
    QObject::connect(&monitor, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition,
                     [this](Shortcut::TaggedShortcutTransition t) {
                       if (t.kind != Shortcut::ShortcutKind::command) return;
                       if (t.transition == Shortcut::ShortcutTransition::pressed) {
                         ++presses;
                         spawn(recorder->startPushToTalkFromKeyboardShortcut(
                             {}, [](const QString&) {}, [this](const QString& text) { submitted.push_back(text); },
                             {}));
                       } else if (t.transition == Shortcut::ShortcutTransition::released) {
                         ++releases;
                         recorder->stopPushToTalkFromKeyboardShortcut();
                       }
                     });
    monitor.start();
  }
  ~VoiceHoldDesktopTest() override {
    monitor.stop();
    recorder.reset();
    destroyAllSpawned();
  }

  static void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
  }
  static void play(const QString& wav) {
    QProcess paplay;
    paplay.start("paplay", {"--latency-msec=1000", "--device=" + QString::fromUtf8(qgetenv("KESTRIN_MIC_FEED")), wav});
    ASSERT_TRUE(test::runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 20s));
    ASSERT_EQ(paplay.exitCode(), 0);
  }
  // Holds Control+Alt through XTest while during() runs, then lets go and waits for the hold's
  // end and for anything late to show.
  void holdWhile(const std::function<void()>& during) {
    xdotool({"keydown", "Control_L"});
    xdotool({"keydown", "Alt_L"});
    ASSERT_TRUE(test::runUntil(
        [&] { return recorder->isRecordingFromKeyboardShortcut() && !recorder->isPreparingToRecord(); }, 20s));
    during();
    xdotool({"keyup", "Alt_L"});
    xdotool({"keyup", "Control_L"});
    ASSERT_TRUE(test::runUntil([&] { return releases == 1 && !recorder->isDictationInProgress(); }, 60s));
    test::runUntil([] { return false; }, 2500ms);
  }

  // Waits until the recorder has had the speech (a loud level) and the silence after it (the level
  // fallen again): what was played has been captured, however far capture lags behind.
  bool waitUntilTheSpeechWasCaptured() {
    return test::runUntil([&] { return peak > 0.3 && recorder->currentAudioPowerLevel() < 0.02; }, 20s);
  }

  // Never moves: no fallback ends a hold before the decoder has given its final transcript,
  // however slowly a loaded machine decodes.
  ManualClock still;
  X11ModifierMonitor keyboard;
  GlobalPushToTalkShortcutMonitor monitor{keyboard};
  PulseAudioCapture capture;
  LinuxPermissionChecker permissions;
  std::shared_ptr<ZindoTranscriptionProvider> provider =
      std::make_shared<SpeechAnalyzerTranscriptionProvider>(std::make_shared<PocketsphinxSpeechRecognizer>(), still);
  std::unique_ptr<ZindoDictationManager> recorder;
  std::vector<QString> submitted;
  int presses = 0;
  int releases = 0;
  double peak = 0;
  QTemporaryDir dir;
};

TEST_F(VoiceHoldDesktopTest, AHoldWhileAPhrasePlaysDeliversItOnce) {
  auto wav = test::renderPhrase(dir.path(), "phrase", "what time is it", "slt");
  ASSERT_TRUE(wav);
  holdWhile([&] {
    play(*wav);
    ASSERT_TRUE(waitUntilTheSpeechWasCaptured()) << "peak " << peak;
  });
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(submitted, (std::vector<QString>{"what time is it"}));
}

TEST_F(VoiceHoldDesktopTest, ASilentHoldDeliversNothing) {
  holdWhile([] { test::runUntil([] { return false; }, 1500ms); });
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(submitted.empty());
}

}  // namespace
}  // namespace kestrin
