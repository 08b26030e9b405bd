// The recorder with the real decoder behind a microphone the test plays into, on a clock that
// moves only when told: what was said before the release is the transcript, however far the
// decoder lags behind when the keys are let go, and also when it reaches a pause in that speech
// only after the release.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <vector>

#include "fakes/platform/FakeAudioCapture.h"
#include "fakes/platform/FlitePhrase.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/Spawn.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"
#include "voice/recorder/ZindoDictationManager.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

Task<bool> allowed() { co_return true; }

class RecorderDecodingTest : public ::testing::Test {
 protected:
  RecorderDecodingTest() {
    sink_ = ConsoleLine::setSink([this](const std::string& line) { printed.push_back(QString::fromStdString(line)); });
    recorder = std::make_unique<ZindoDictationManager>(
        provider, capture, [] { return QString(); }, [](std::stop_token) { return allowed(); }, clock);
  }
  ~RecorderDecodingTest() override {
    recorder.reset();
    destroyAllSpawned();
    ConsoleLine::setSink(sink_);
  }

  // Holds the shortcut until the session listens, plays samples into the microphone in the
  // capture's blocks, all at once (as the pre-roll hands over what was said while the session
  // opened), and lets go. The decoder has then not reported on any of it yet: its results wait
  // for the event loop.
  void sayAndRelease(const std::vector<std::int16_t>& samples) {
    held = std::stop_source{};
    spawn(recorder->startPushToTalkFromKeyboardShortcut(
        {}, [](const QString&) {}, [this](const QString& t) { submitted.push_back(t); }, held.get_token()));
    ASSERT_TRUE(test::runUntil(
        [&] { return recorder->isRecordingFromKeyboardShortcut() && !recorder->isPreparingToRecord(); }, 120s));
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
      const std::size_t n = std::min<std::size_t>(1024, samples.size() - at);
      AudioPCMBuffer block{AudioPCMFormat::speechFormat(),
                           QByteArray(reinterpret_cast<const char*>(samples.data() + at), qsizetype(n * 2))};
      ASSERT_TRUE(capture.deliver(block));
    }
    held.request_stop();
    recorder->stopPushToTalkFromKeyboardShortcut();
  }

  QTemporaryDir dir;
  ManualClock clock;
  test::FakeAudioCapture capture;
  std::shared_ptr<ZindoTranscriptionProvider> provider = std::make_shared<SpeechAnalyzerTranscriptionProvider>(
      std::make_shared<PocketsphinxSpeechRecognizer>(), clock);
  std::unique_ptr<ZindoDictationManager> recorder;
  std::stop_source held;
  std::vector<QString> submitted, printed;
  ConsoleLine::Sink sink_;
};

TEST_F(RecorderDecodingTest, SpeechTheDecoderHasNotReachedAtTheReleaseIsTheTranscript) {
  struct Case {
    const char* name;
    std::vector<const char*> phrases;  // said with a second's pause between them
    const char* heard;
  };
  const Case cases[] = {
      {"one phrase", {"what time is it"}, "what time is it"},
      {"a pause the decoder reaches after the release", {"play some music", "stop the timer"},
       "play some music stop the timer"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    submitted.clear();
    printed.clear();
    std::vector<std::int16_t> samples;
    for (const char* phrase : c.phrases) {
      if (!samples.empty()) samples.insert(samples.end(), 16000, 0);
      const auto wav = test::renderPhrase(dir.path(), QString::number(n++), QString::fromUtf8(phrase), "slt");
      ASSERT_TRUE(wav);
      const std::vector<std::int16_t> said = test::readWavSamples(*wav);
      samples.insert(samples.end(), said.begin(), said.end());
    }
    ASSERT_NO_FATAL_FAILURE(sayAndRelease(samples));
    // The fallbacks' delay passes before the decoder has reported anything.
    clock.advance(1800ms);
    ASSERT_TRUE(test::runUntil([&] { return !recorder->isDictationInProgress(); }, 120s));
    EXPECT_EQ(submitted, (std::vector<QString>{QString::fromUtf8(c.heard)}));
    EXPECT_FALSE(recorder->lastErrorMessage()) << recorder->lastErrorMessage()->toStdString();
    for (const QString& line : printed) EXPECT_FALSE(line.contains(QStringLiteral("❌"))) << line.toStdString();
  }
}

}  // namespace
}  // namespace kestrin
