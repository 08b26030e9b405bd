#pragma once
// The read-back rules of the cues: what part of a result is spoken after its sound.

#include <QString>

namespace kestrin {

class ZindoAudioFeedback final {
 public:
  static constexpr int kSpokenSummaryMaxCharacters = 120;

  // The trimmed text up to and including its first sentence mark, cut to maxCharacters
  // (user-perceived characters) with "…" as the last one.
  static QString firstSentence(const QString& text, int maxCharacters = kSpokenSummaryMaxCharacters);
};

}  // namespace kestrin
