// The Qt TextToSpeech engine behind the read-back: voices by language, and a missing engine.

#include <gtest/gtest.h>

#include "platform/speech/QtSpeechSynthesizer.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"

namespace kestrin {
namespace {

// Engines are disposed of a few seconds after their synthesizer goes; a test waits for that so
// nothing is left to tear down with the process.
void waitForDisposal() {
  EXPECT_TRUE(test::runUntil([] { return QtSpeechSynthesizer::retiredEngineCount() == 0; }, std::chrono::seconds(20)));
}

TEST(QtSpeechSynthesizer, FliteListsEnglishVoicesAndSpeaksWithoutHanging) {
  {
    QtSpeechSynthesizer synthesizer(QStringLiteral("flite"));
    EXPECT_TRUE(synthesizer.installedVoices().empty() || synthesizer.hasEngine());
    ASSERT_TRUE(synthesizer.hasEngine()) << "qt6-speech-flite-plugin is not installed";
    const auto voices = synthesizer.installedVoices();
    ASSERT_FALSE(voices.empty());
    for (const SpeechVoice& v : voices) {
      EXPECT_FALSE(v.id.isEmpty());
      EXPECT_TRUE(v.languageCode.startsWith(QStringLiteral("en"))) << v.languageCode.toStdString();
  }
  // Without a sound server playback may fail; it must neither crash nor block.
  synthesizer.speak(QStringLiteral("Testing one two three."), voices.front());
  test::drainEvents();
  synthesizer.stopImmediately();
  synthesizer.speak(QStringLiteral("Again, with the default voice."), std::nullopt);
  synthesizer.stopImmediately();
  // Commands wait for the engine to settle, but never for longer than the start limit.
  EXPECT_TRUE(test::runUntil([&] { return !synthesizer.isSpeaking(); }, std::chrono::seconds(10)));
  }
  waitForDisposal();
}

TEST(QtSpeechSynthesizer, NoEngineIsSilentWithOneLogLine) {
  std::vector<std::string> lines;
  const auto previous = ConsoleLine::setSink([&](const std::string& line) { lines.push_back(line); });
  {
      QtSpeechSynthesizer synthesizer(QStringLiteral("no-such-engine"));
      synthesizer.speak(QStringLiteral("Nobody hears this."), std::nullopt);
      synthesizer.speak(QStringLiteral("Nor this."), std::nullopt);
      synthesizer.stopImmediately();
      EXPECT_FALSE(synthesizer.isSpeaking());
      EXPECT_FALSE(synthesizer.hasEngine());
      EXPECT_TRUE(synthesizer.installedVoices().empty());
  }
  ConsoleLine::setSink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no speech engine"), std::string::npos);
}

}  // namespace
}  // namespace kestrin
