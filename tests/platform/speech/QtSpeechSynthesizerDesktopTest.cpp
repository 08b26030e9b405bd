// Read-back through the session's sound server: a text is really spoken, a new text cuts off
// the old one, and stopping ends speech at once.

#include <gtest/gtest.h>

#include "core/coordinator/SpeechOutputClient.h"
#include "platform/speech/QtSpeechSynthesizer.h"
#include "platform/speech/TextcatLanguageRecognizer.h"
#include "support/EventLoop.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

const QString longText = QStringLiteral(
    "I opened the project folder and ran the tests. Two of them failed because the configuration file was "
    "missing, so I created it with the default settings and ran them again. Everything passes now, and "
    "the build is green on every target that the project supports.");

// Engines are disposed of a few seconds after their synthesizer goes; a test waits for that so
// nothing is left to tear down with the process.
void waitForDisposal() {
  EXPECT_TRUE(test::runUntil([] { return QtSpeechSynthesizer::retiredEngineCount() == 0; }, std::chrono::seconds(20)));
}

TEST(SpeechReadBack, SpeaksCutsOffAndStops) {
  {
    QtSpeechSynthesizer synthesizer(QStringLiteral("flite"));
    TextcatLanguageRecognizer recognizer;
    ASSERT_TRUE(synthesizer.hasEngine());
    SpeechOutputClient client(synthesizer, recognizer);

    client.speak(longText);
    ASSERT_TRUE(test::runUntil([&] { return synthesizer.isSpeaking(); }, 10s));

    // A new text replaces the old one while it is still being read.
    client.speak(QStringLiteral("Done."));
    ASSERT_TRUE(test::runUntil([&] { return synthesizer.isSpeaking(); }, 10s));
    // "Done." lasts well under two seconds; the long text would still be going.
    EXPECT_TRUE(test::runUntil([&] { return !synthesizer.isSpeaking(); }, 5s));

    client.speak(longText);
    ASSERT_TRUE(test::runUntil([&] { return synthesizer.isSpeaking(); }, 10s));
    client.stopSpeaking();
    EXPECT_TRUE(test::runUntil([&] { return !synthesizer.isSpeaking(); }, 2s));
    client.stopSpeaking();
    test::drainEvents();
    EXPECT_FALSE(synthesizer.isSpeaking());

    // Going away in the middle of an utterance is safe too.
    client.speak(longText);
  }
  waitForDisposal();
}

}  // namespace
}  // namespace kestrin
