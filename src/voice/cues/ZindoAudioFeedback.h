#pragma once
// The cues of the companion and the read-back that follows them: a sound for each cue, then the
// result's first sentence (or all of it, when the user asked for full read-back) spoken aloud.

#include <QString>
#include <functional>

#include "voice/cues/ZindoAudioFeedbacking.h"

namespace kestrin {

class DefaultsStore;
class SpeechOutputing;
class SystemSoundPlaying;

class ZindoAudioFeedback final : public ZindoAudioFeedbacking {
 public:
  static constexpr int kSpokenSummaryMaxCharacters = 120;

  // Both collaborators must outlive the feedback. readBackFullResponses is asked on every cue.
  ZindoAudioFeedback(SpeechOutputing& speechOutput, SystemSoundPlaying& sounds,
                     std::function<bool()> readBackFullResponses);

  void play(ZindoAudioCue cue, const std::optional<QString>& spokenSummary) override;

  // The user's full read-back switch; off when absent.
  static std::function<bool()> readBackFullResponsesSetting(const DefaultsStore& defaults);

  // The trimmed text up to and including its first sentence mark, cut to maxCharacters
  // (user-perceived characters) with "…" as the last one.
  static QString firstSentence(const QString& text, int maxCharacters = kSpokenSummaryMaxCharacters);

 private:
  SpeechOutputing& speechOutput_;
  SystemSoundPlaying& sounds_;
  std::function<bool()> readBackFullResponses_;
};

}  // namespace kestrin
