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
#include "support/ManualClock.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// A clock that never moves: no fallback ends a hold before the decoder has given its final
// transcript, however slowly a loaded machine decodes; what is checked is what the decoder heard.
struct StillClock {
  ManualClock still;
};

class RecorderDesktopTest : public ::testing::Test, private StillClock, protected test::RecorderDesktopRig {
 protected:
  RecorderDesktopTest() : RecorderDesktopRig(still) {}

  void holdWhile(const std::function<void()>& during) {
    press();
    ASSERT_TRUE(test::runUntil(
        [&] { return recorder->isRecordingFromKeyboardShortcut() && !recorder->isPreparingToRecord(); }, 20s));
    during();
    release();
    ASSERT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 60s));
    // Long enough for any late delivery to show.
    test::runUntil([] { return false; }, 2500ms);
  }

  static void play(const QString& wav) {
    QProcess paplay;
    // A buffer a starved player cannot run dry on a loaded machine: a gap of silence in the middle
    // of the phrase would end the utterance there.
    paplay.start("paplay", {"--latency-msec=1000", "--device=" + QString::fromUtf8(qgetenv("KESTRIN_MIC_FEED")), wav});
    ASSERT_TRUE(test::runUntil([&] { return paplay.state() == QProcess::NotRunning; }, 20s));
    ASSERT_EQ(paplay.exitCode(), 0);
  }
};

TEST_F(RecorderDesktopTest, APhraseSaidDuringAHoldArrivesOnce) {
  auto wav = test::renderPhrase(dir.path(), "phrase", "what time is it", "slt");
  ASSERT_TRUE(wav);
  holdWhile([&] {
    play(*wav);
    ASSERT_TRUE(waitUntilTheSpeechWasCaptured()) << "peak " << peak;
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
  ASSERT_TRUE(waitUntilTheSpeechWasCaptured()) << "peak " << peak;
  release();
  ASSERT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 60s));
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
