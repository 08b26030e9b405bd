#pragma once
// Plays a cue and, for most cues, reads a summary aloud. Returns at once and reports no failure.

#include <QString>
#include <optional>

#include "voice/cues/ZindoAudioCue.h"

namespace kestrin {

class ZindoAudioFeedbacking {
 public:
  virtual ~ZindoAudioFeedbacking() = default;
  virtual void play(ZindoAudioCue cue, const std::optional<QString>& spokenSummary) = 0;
};

}  // namespace kestrin
