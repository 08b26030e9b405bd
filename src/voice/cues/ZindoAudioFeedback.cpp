/*
 * Turns each cue into a sound and, for most cues, speech. recordingStarted silences speech and
 * plays its sound; approvalPrompt plays its sound and then a fixed phrase. Every other cue plays
 * its sound and then reads the summary, either whole or cut to its first sentence, depending on
 * the read-back switch, which is asked at each cue. The speech and sound collaborators are held by
 * reference.
 */
#include "voice/cues/ZindoAudioFeedback.h"

#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/Text.h"
#include "voice/cues/SpeechOutputing.h"
#include "voice/cues/SystemSoundPlaying.h"

namespace kestrin {

ZindoAudioFeedback::ZindoAudioFeedback(SpeechOutputing& speechOutput, SystemSoundPlaying& sounds,
                                       std::function<bool()> readBackFullResponses)
    : speechOutput_(speechOutput), sounds_(sounds), readBackFullResponses_(std::move(readBackFullResponses)) {}

std::function<bool()> ZindoAudioFeedback::readBackFullResponsesSetting(const DefaultsStore& defaults) {
  // The lambda keeps a reference, so the store must outlive every call of the returned function.
  return [&defaults] { return defaults.read(SettingsKeys::readBackFullResponses); };
}

void ZindoAudioFeedback::play(ZindoAudioCue cue, const std::optional<QString>& spokenSummary) {
  if (cue == ZindoAudioCue::recordingStarted) {
    // The user is about to speak: nothing of ours may talk over them.
    speechOutput_.stopSpeaking();
    sounds_.play(zindoAudioCueSoundName(cue));
    return;
  }
  sounds_.play(zindoAudioCueSoundName(cue));
  if (cue == ZindoAudioCue::approvalPrompt) {
    speechOutput_.speak(QStringLiteral("Needs approval"));
    return;
  }
  if (!spokenSummary) return;
  // An empty function counts as off, giving first-sentence read-back.
  const bool full = readBackFullResponses_ && readBackFullResponses_();
  const QString spoken = full ? text::trimmed(*spokenSummary) : firstSentence(*spokenSummary);
  // A blank summary, or one trimmed to nothing, speaks nothing after the sound.
  if (!spoken.isEmpty()) speechOutput_.speak(spoken);
}

QString ZindoAudioFeedback::firstSentence(const QString& text, int maxCharacters) {
  static const QString kSentenceMarks = QStringLiteral("。.!?！？");
  const QString ellipsis = QStringLiteral("…");
  QString sentence = text::trimmed(text);
  for (qsizetype i = 0; i < sentence.size(); ++i) {
    if (kSentenceMarks.contains(sentence.at(i))) {
      sentence.truncate(i + 1);
      break;
    }
  }
  if (maxCharacters < 1) return ellipsis;
  if (text::graphemeCount(sentence) <= maxCharacters) return sentence;
  return text::graphemePrefix(sentence, maxCharacters - 1) + ellipsis;
}

}  // namespace kestrin
