// The flite program as the read-back voice in the headless session's sound server: its voices,
// speaking, stopping mid-sentence, and text that is never read by a shell.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "platform/speech/FliteProcessSynthesizer.h"

namespace kestrin {
namespace {

// Needs flite installed. Every voice it lists must be en-US, and slt must be among them. The long
// sentence keeps isSpeaking true at once and 300 ms later. stopImmediately must make isSpeaking
// false within one second.
TEST(FliteProcessSynthesizer, ListsItsVoicesSpeaksAndStopsAtOnce) {
  ASSERT_TRUE(FliteProcessSynthesizer::available());
  FliteProcessSynthesizer flite;
  const std::vector<SpeechVoice> voices = flite.installedVoices();
  ASSERT_FALSE(voices.empty());
  EXPECT_TRUE(std::any_of(voices.begin(), voices.end(), [](const SpeechVoice& v) { return v.id == "slt"; }));
  for (const SpeechVoice& v : voices) EXPECT_EQ(v.languageCode, "en-US");

  EXPECT_FALSE(flite.isSpeaking());
  flite.speak(QStringLiteral("This is a long sentence that keeps the voice busy for several seconds, on and on."),
              SpeechVoice{"slt", "slt", "en-US"});
  EXPECT_TRUE(flite.isSpeaking());
  QThread::msleep(300);
  EXPECT_TRUE(flite.isSpeaking());
  QElapsedTimer stopping;
  stopping.start();
  flite.stopImmediately();
  EXPECT_FALSE(flite.isSpeaking());
  EXPECT_LT(stopping.elapsed(), 1000);
}

// Each text would create the marker file if a shell expanded it ($() or ;) or if flite took it as
// its -o output option.
TEST(FliteProcessSynthesizer, TheTextIsNeverReadByAShellOrAsAnOption) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString marker = dir.filePath(QStringLiteral("pwned"));
  FliteProcessSynthesizer flite;
  for (const QString& text : {QStringLiteral("$(touch %1)").arg(marker), QStringLiteral("; touch %1").arg(marker),
                              QStringLiteral("-o %1").arg(marker)}) {
    flite.speak(text, std::nullopt);
    QElapsedTimer t;
    t.start();
    while (flite.isSpeaking() && t.elapsed() < 10000) QThread::msleep(20);
    EXPECT_FALSE(QFileInfo::exists(marker)) << text.toStdString();
  }
}

}  // namespace
}  // namespace kestrin
