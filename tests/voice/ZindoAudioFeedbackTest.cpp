// What part of a result is read aloud.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "voice/cues/SpeechOutputing.h"
#include "voice/cues/SystemSoundPlaying.h"
#include "voice/cues/ZindoAudioFeedback.h"

namespace kestrin {
namespace {

// The cases pin down the rules: surrounding whitespace is trimmed, the text is cut just after the
// first '.', '?', '!', '。', '？' or '！', and an over-long result keeps max minus one characters
// plus the ellipsis. So "abcdefg" at 6 becomes five letters and "…", six in all, while max 0
// leaves only the ellipsis. A dot inside a number also ends the sentence, as "Version 1." shows.
TEST(ZindoAudioFeedbackTest, FirstSentence) {
  struct Case {
    QString text;
    int max;
    QString expected;
  };
  const QString ellipsis = QStringLiteral("…");
  const Case cases[] = {
      {QStringLiteral("  Done. Two files changed.  "), 120, QStringLiteral("Done.")},
      {QStringLiteral("Is it done? Yes."), 120, QStringLiteral("Is it done?")},
      {QStringLiteral("Wow! Great."), 120, QStringLiteral("Wow!")},
      {QStringLiteral("完成了。下一步"), 120, QStringLiteral("完成了。")},
      {QStringLiteral("本当？はい"), 120, QStringLiteral("本当？")},
      {QStringLiteral("すごい！はい"), 120, QStringLiteral("すごい！")},
      {QStringLiteral("\n no mark at all \n"), 120, QStringLiteral("no mark at all")},
      {QStringLiteral("Version 1.2 is out"), 120, QStringLiteral("Version 1.")},
      {QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
      {QStringLiteral("abcdefg"), 6, QStringLiteral("abcde") + ellipsis},
      // Characters as a person counts them: a flag is one.
      {QStringLiteral("🇫🇷🇫🇷🇫🇷"), 2, QStringLiteral("🇫🇷") + ellipsis},
      {QStringLiteral("anything"), 0, ellipsis},
      {QStringLiteral("   "), 120, QString()},
  };
  // The streamed text and limit name the failing case, because the table has no case names.
  for (const Case& c : cases) {
    EXPECT_EQ(ZindoAudioFeedback::firstSentence(c.text, c.max), c.expected) << c.text.toStdString() << " / " << c.max;
  }
  // The default limit is 120. The 130 letters become 119 plus the ellipsis, and "…" is a single
  // UTF-16 unit, so size() is 120.
  EXPECT_EQ(ZindoAudioFeedback::firstSentence(QString(130, QLatin1Char('a'))).size(), 120);
}

// Keeps what would have been played and said, in order, in one list.
struct Recorder final : SpeechOutputing, SystemSoundPlaying {
  std::vector<std::string> events;
  void speak(const QString& text) override { events.push_back("say:" + text.toStdString()); }
  void stopSpeaking() override { events.push_back("hush"); }
  void play(std::string_view sound) override { events.push_back("sound:" + std::string(sound)); }
};

// From the expectations: recordingStarted silences speech before its sound and ignores the
// summary, and approvalPrompt says a fixed phrase, whatever the summary. A blank summary plays
// only the sound, with nothing spoken in either mode, and full mode reads the whole trimmed
// result.
TEST(ZindoAudioFeedbackTest, CuesAndReadBack) {
  struct Case {
    ZindoAudioCue cue;
    std::optional<QString> summary;
    bool full;
    std::vector<std::string> expected;
  };
  const QString result = QStringLiteral("  Tests pass. Two files changed.\n");
  const Case cases[] = {
      {ZindoAudioCue::recordingStarted, result, false, {"hush", "sound:Pop"}},
      {ZindoAudioCue::recordingStopped, std::nullopt, false, {"sound:Bottle"}},
      {ZindoAudioCue::runSucceeded, result, false, {"sound:Glass", "say:Tests pass."}},
      {ZindoAudioCue::runSucceeded, result, true, {"sound:Glass", "say:Tests pass. Two files changed."}},
      {ZindoAudioCue::runFailed, QStringLiteral("No workspace selected."), false,
       {"sound:Basso", "say:No workspace selected."}},
      {ZindoAudioCue::runFailed, QStringLiteral(" \n "), true, {"sound:Basso"}},
      {ZindoAudioCue::runFailed, QStringLiteral(" \n "), false, {"sound:Basso"}},
      {ZindoAudioCue::approvalPrompt, result, false, {"sound:Funk", "say:Needs approval"}},
  };
  for (const Case& c : cases) {
    Recorder out;
    const bool full = c.full;
    // The case's flag is captured by value, so the predicate holds its own copy and no reference
    // into the loop variable.
    ZindoAudioFeedback feedback(out, out, [full] { return full; });
    feedback.play(c.cue, c.summary);
    EXPECT_EQ(out.events, c.expected) << zindoAudioCueSoundName(c.cue) << " full=" << c.full;
  }
}

// The setting is read at each play, not at construction. The first play sees the store's default
// and speaks one sentence; after setBool the second play reads both.
TEST(ZindoAudioFeedbackTest, FullReadBackFollowsTheSetting) {
  MemoryDefaultsStore defaults;
  Recorder out;
  ZindoAudioFeedback feedback(out, out, ZindoAudioFeedback::readBackFullResponsesSetting(defaults));
  const QString result = QStringLiteral("One. Two.");
  feedback.play(ZindoAudioCue::runSucceeded, result);
  defaults.setBool(SettingsKeys::readBackFullResponses.key(), true);
  feedback.play(ZindoAudioCue::runSucceeded, result);
  EXPECT_EQ(out.events, (std::vector<std::string>{"sound:Glass", "say:One.", "sound:Glass", "say:One. Two."}));
}

}  // namespace
}  // namespace kestrin
