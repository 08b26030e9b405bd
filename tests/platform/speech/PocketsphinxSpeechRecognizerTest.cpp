// The real decoder on phrases spoken by flite: what it hears, that a fixed recording always
// decodes the same, that partial results come while the audio arrives, and the model checks.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <vector>

#include "fakes/platform/FlitePhrase.h"
#include "platform/speech/PocketsphinxSpeechRecognizer.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

struct Decoded {
  QString finalText;
  int partials = 0;
  int finals = 0;
  bool finished = false;
  QString error;
};

// Feeds samples in 1024-sample blocks as capture would, then finishes and waits for the end.
Decoded decode(SpeechRecognizing& recognizer, const std::vector<std::int16_t>& samples) {
  auto out = std::make_shared<Decoded>();
  SpeechRecognizing::Handlers handlers;
  handlers.onResult = [out](SpeechRecognitionResult r) {
    if (!r.isFinal) {
      ++out->partials;
      return;
    }
    ++out->finals;
    if (!r.text.isEmpty()) out->finalText = out->finalText.isEmpty() ? r.text : out->finalText + " " + r.text;
  };
  handlers.onFinished = [out] { out->finished = true; };
  handlers.onError = [out](QString e) { out->error = e; };
  auto run = recognizer.startRun(handlers);
  for (std::size_t i = 0; i < samples.size(); i += 1024)
    run->appendSamples(samples.data() + i, std::min<std::size_t>(1024, samples.size() - i));
  run->finish();
  test::runUntil([&] { return out->finished || !out->error.isEmpty(); }, std::chrono::seconds(30));
  return *out;
}

// A fresh decoder: its noise and level adaptation starts from the model's defaults, so a fixed
// recording always decodes the same.
Decoded freshDecode(const std::vector<std::int16_t>& samples) {
  PocketsphinxSpeechRecognizer recognizer;
  if (test::runTask(recognizer.prepare("en-US")) != "") return {};
  return decode(recognizer, samples);
}

class PocketsphinxFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recognizer = new PocketsphinxSpeechRecognizer();
    ASSERT_EQ(test::runTask(recognizer->prepare("en-US")), "");
  }
  static void TearDownTestSuite() {
    delete recognizer;
    recognizer = nullptr;
  }
  static PocketsphinxSpeechRecognizer* recognizer;
  QTemporaryDir dir;
};
PocketsphinxSpeechRecognizer* PocketsphinxFixture::recognizer = nullptr;

// Phrases that the model hears right in each of flite's voices.
TEST_F(PocketsphinxFixture, DecodesFlitePhrases) {
  struct Case {
    const char* voice;
    const char* text;
  };
  const Case cases[] = {
      {"slt", "what time is it"},          {"slt", "read the first paragraph"}, {"rms", "show me the weather"},
      {"rms", "play some music"},          {"awb", "open the settings window"}, {"awb", "the quick brown fox"},
      {"kal16", "stop the timer"},         {"kal16", "good morning"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto wav = test::renderPhrase(dir.path(), QString::number(n++), c.text, c.voice);
    ASSERT_TRUE(wav);
    const Decoded d = freshDecode(test::readWavSamples(*wav));
    EXPECT_TRUE(d.finished) << c.voice << ": " << c.text;
    EXPECT_EQ(d.finalText, c.text) << c.voice;
    // Provisional results come while the audio arrives, before the end.
    EXPECT_GT(d.partials, 0) << c.voice << ": " << c.text;
  }
}

TEST_F(PocketsphinxFixture, AFixedRecordingAlwaysDecodesTheSameAndPausesGiveFinals) {
  auto first = test::renderPhrase(dir.path(), "a", "play some music", "slt");
  auto second = test::renderPhrase(dir.path(), "b", "stop the timer", "rms");
  ASSERT_TRUE(first && second);
  std::vector<std::int16_t> samples = test::readWavSamples(*first);
  samples.insert(samples.end(), 16000, 0);  // a second's pause between the two
  const std::vector<std::int16_t> tail = test::readWavSamples(*second);
  samples.insert(samples.end(), tail.begin(), tail.end());

  const Decoded once = freshDecode(samples);
  const Decoded again = freshDecode(samples);
  EXPECT_EQ(once.finalText, "play some music stop the timer");
  EXPECT_EQ(again.finalText, once.finalText);
  // One final at the pause, one at the end.
  EXPECT_GE(once.finals, 2);
}

// The model matches hiss to fricatives ("if", "fife") with scores as good as speech gets; a hold
// of noise must still give no words, at any volume and with the noise before or after silence.
TEST_F(PocketsphinxFixture, NoiseDecodesToNothing) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24) * 2.0 - 1.0;
  };
  for (double volume : {0.02, 0.05, 0.1, 0.2, 0.4}) {
    for (int take = 0; take < 3; ++take) {
      std::vector<std::int16_t> samples(16000 / 2, 0);  // half a second of silence first
      for (int i = 0; i < 2 * 16000; ++i) samples.push_back(std::int16_t(32767 * volume * next()));
      const Decoded d = decode(*recognizer, samples);
      EXPECT_TRUE(d.finished);
      EXPECT_EQ(d.finalText, "") << "white noise at volume " << volume;
      EXPECT_EQ(d.partials, 0) << "white noise at volume " << volume;
    }
  }
}

TEST_F(PocketsphinxFixture, SilenceDecodesToNothing) {
  const Decoded d = decode(*recognizer, std::vector<std::int16_t>(32000, 0));
  EXPECT_TRUE(d.finished);
  EXPECT_EQ(d.finalText, "");
}

TEST_F(PocketsphinxFixture, ACancelledRunReportsNothingAndTheNextRunWorks) {
  auto wav = test::renderPhrase(dir.path(), "c", "good morning", "slt");
  ASSERT_TRUE(wav);
  const std::vector<std::int16_t> samples = test::readWavSamples(*wav);
  bool reported = false;
  SpeechRecognizing::Handlers handlers;
  handlers.onResult = [&](SpeechRecognitionResult) { reported = true; };
  handlers.onFinished = [&] { reported = true; };
  auto run = recognizer->startRun(handlers);
  run->appendSamples(samples.data(), samples.size());
  run->cancel();
  run->finish();
  test::drainEvents();
  EXPECT_FALSE(reported);
  const Decoded next = decode(*recognizer, samples);
  EXPECT_TRUE(next.finished);
  EXPECT_TRUE(next.finalText.endsWith("morning")) << next.finalText.toStdString();
}

TEST(PocketsphinxModelTest, ModelFilesAndLocales) {
  PocketsphinxSpeechRecognizer installed;
  EXPECT_EQ(installed.assetStatus("en-US"), SpeechRecognizing::AssetStatus::Installed);
  EXPECT_EQ(installed.supportedLocaleEquivalent("en-GB"), "en-US");
  EXPECT_EQ(installed.supportedLocaleEquivalent("en"), "en-US");
  EXPECT_EQ(installed.supportedLocaleEquivalent("de-DE"), "");
  EXPECT_EQ(installed.assetStatus("fr-FR"), SpeechRecognizing::AssetStatus::Unsupported);

  QTemporaryDir empty;
  PocketsphinxSpeechRecognizer missing(empty.path());
  EXPECT_EQ(missing.assetStatus("en-US"), SpeechRecognizing::AssetStatus::Supported);
  EXPECT_TRUE(missing.installedLocales().isEmpty());
  EXPECT_NE(test::runTask(missing.prepare("en-US")), "");
}

}  // namespace
}  // namespace kestrin
