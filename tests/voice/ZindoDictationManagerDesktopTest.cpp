// The recorder end to end on the headless session: the virtual microphone, PulseAudio capture,
// the pocketsphinx provider. A phrase said during a hold arrives as exactly one final transcript;
// a silent hold delivers nothing.

#include <gtest/gtest.h>

#include <QProcess>
#include <functional>
#include <vector>

#include "RecorderDesktopRig.h"
#include "fakes/platform/FlitePhrase.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

class RecorderDesktopTest : public ::testing::Test, protected test::RecorderDesktopRig {
 protected:
  void holdWhile(const std::function<void()>& during) {
    press();
    ASSERT_TRUE(test::runUntil(
        [&] { return recorder->isRecordingFromKeyboardShortcut() && !recorder->isPreparingToRecord(); }, 20s));
    during();
    release();
    ASSERT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 10s));
    // Long enough for any late delivery to show.
    test::runUntil([] { return false; }, 2500ms);
  }

  static void play(const QString& wav) {
    QProcess paplay;
    paplay.start("paplay", {"--latency-msec=50", "--device=" + QString::fromUtf8(qgetenv("KESTRIN_MIC_FEED")), wav});
    ASSERT_TRUE(test::runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 20s));
    ASSERT_EQ(paplay.exitCode(), 0);
  }
};

TEST_F(RecorderDesktopTest, APhraseSaidDuringAHoldArrivesOnce) {
  auto wav = test::renderPhrase(dir.path(), "phrase", "what time is it", "slt");
  ASSERT_TRUE(wav);
  double peak = 0;
  QObject::connect(recorder.get(), &ZindoDictationManaging::currentAudioPowerLevelChanged,
                   [&](double level) { peak = std::max(peak, level); });
  holdWhile([&] {
    play(*wav);
    test::runUntil([] { return false; }, 300ms);
  });
  EXPECT_EQ(submitted, (std::vector<QString>{"what time is it"}));
  EXPECT_GT(peak, 0.3);
  EXPECT_EQ(recorder->currentAudioPowerLevel(), 0);
}

// The press comes while the model is still loading: the speech waits in the pre-roll and reaches
// the decoder whole once the session opens.
TEST_F(RecorderDesktopTest, SpeechBeforeTheSessionIsReadyIsKept) {
  auto wav = test::renderPhrase(dir.path(), "early", "play some music", "rms");
  ASSERT_TRUE(wav);
  press();
  ASSERT_TRUE(test::runUntil([&] { return recorder->isRecordingFromKeyboardShortcut(); }, 20s));
  EXPECT_TRUE(recorder->isPreparingToRecord());
  play(*wav);
  test::runUntil([] { return false; }, 300ms);
  release();
  ASSERT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 10s));
  test::runUntil([] { return false; }, 2500ms);
  EXPECT_EQ(submitted, (std::vector<QString>{"play some music"}));
}

TEST_F(RecorderDesktopTest, ASilentHoldDeliversNothing) {
  holdWhile([] { test::runUntil([] { return false; }, 1500ms); });
  EXPECT_TRUE(submitted.empty());
  EXPECT_FALSE(recorder->lastErrorMessage());
}

}  // namespace
}  // namespace kestrin
