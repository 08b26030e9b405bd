// Speech output: the voice chosen for a text's language, and cutting off speech in progress.

#include <gtest/gtest.h>

#include <QHash>

#include "core/coordinator/SpeechOutputClient.h"

namespace kestrin {
namespace {

// Maps texts to languages by exact text; any text not inserted gets nullopt, which is how a case
// makes the language unknown.
class FakeRecognizer final : public LanguageRecognizing {
 public:
  std::optional<QString> dominantLanguage(const QString& text) override {
    const auto it = languages.constFind(text);
    if (it == languages.constEnd()) return std::nullopt;
    return *it;
  }
  QHash<QString, QString> languages;
};

// Records every stop and speak as a string in call order and keeps a speaking flag, so isSpeaking
// reflects whichever of the two was called last.
class FakeSynthesizer final : public SpeechSynthesizing {
 public:
  bool isSpeaking() const override { return speaking; }
  void stopImmediately() override {
    calls.push_back(QStringLiteral("stop"));
    speaking = false;
  }
  void speak(const QString& text, const std::optional<SpeechVoice>& voice) override {
    // A missing voice is recorded as "default", so speaking "12345" with no chosen voice logs
    // "speak 12345 with default".
    calls.push_back(QStringLiteral("speak %1 with %2").arg(text, voice ? voice->id : QStringLiteral("default")));
    speaking = true;
  }
  std::vector<SpeechVoice> installedVoices() override { return voices; }

  bool speaking = false;
  std::vector<SpeechVoice> voices;
  QStringList calls;
};

// The id fills both of the first two fields and the third carries the voice's language code.
SpeechVoice voice(const char* id, const char* code) {
  return SpeechVoice{QString::fromLatin1(id), QString::fromLatin1(id), QString::fromLatin1(code)};
}

TEST(SpeechOutputClientVoice, PicksAVoiceOfTheTextsLanguage) {
  struct Case {
    const char* what;
    std::optional<QString> language;
    std::vector<SpeechVoice> voices;
    const char* expectedId;  // null: the default voice
  };
  // For "de" the voice coded exactly "de" is expected to win even though "de-AT" comes first. For
  // "en" the first of "en-GB" and "en-US" is taken. "eng-XX" is expected not to count as a region
  // of "en".
  const std::vector<Case> cases = {
      {"exact code wins over an earlier regional voice", QStringLiteral("de"),
       {voice("de-at", "de-AT"), voice("de", "de"), voice("en", "en-US")}, "de"},
      {"first regional voice in the engine's order", QStringLiteral("en"),
       {voice("fr", "fr-FR"), voice("en-gb", "en-GB"), voice("en-us", "en-US")}, "en-gb"},
      {"a longer language code is not a region", QStringLiteral("en"), {voice("eng", "eng-XX")}, nullptr},
      {"regional language from the recogniser", QStringLiteral("zh-CN"),
       {voice("zh-tw", "zh-TW"), voice("zh-cn", "zh-CN")}, "zh-cn"},
      {"no voice for the language", QStringLiteral("fi"), {voice("en-us", "en-US")}, nullptr},
      {"unknown language", std::nullopt, {voice("en-us", "en-US")}, nullptr},
      {"no voices at all", QStringLiteral("en"), {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRecognizer recognizer;
    // Only cases with a language map the text, so the "unknown language" case gets nullopt from
    // the recogniser.
    if (c.language) recognizer.languages.insert(QStringLiteral("text"), *c.language);
    const auto chosen = SpeechOutputClient::voice(QStringLiteral("text"), recognizer, c.voices);
    if (c.expectedId) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(chosen->id, QString::fromLatin1(c.expectedId));
    } else {
      EXPECT_FALSE(chosen.has_value());
    }
  }
}

TEST(SpeechOutputClientSpeak, NewSpeechCutsOffTheOldAndStopOnlyActsWhileSpeaking) {
  FakeRecognizer recognizer;
  recognizer.languages.insert(QStringLiteral("Guten Tag"), QStringLiteral("de"));
  FakeSynthesizer synthesizer;
  synthesizer.voices = {voice("en-us", "en-US"), voice("de-de", "de-DE")};
  SpeechOutputClient client(synthesizer, recognizer);

  // Nothing has been spoken yet, so the synthesizer is not speaking and no stop may be recorded.
  client.stopSpeaking();
  EXPECT_TRUE(synthesizer.calls.isEmpty());

  // "12345" has no language, so it uses the default voice. "Guten Tag" arrives while the first is
  // still speaking, so a stop must be recorded before it, and it gets de-de. Only the first of the
  // two later stops acts, because the fake stops speaking after it.
  client.speak(QStringLiteral("12345"));
  client.speak(QStringLiteral("Guten Tag"));
  client.stopSpeaking();
  client.stopSpeaking();
  EXPECT_EQ(synthesizer.calls, (QStringList{QStringLiteral("speak 12345 with default"), QStringLiteral("stop"),
                                            QStringLiteral("speak Guten Tag with de-de"), QStringLiteral("stop")}));
}

}  // namespace
}  // namespace kestrin
