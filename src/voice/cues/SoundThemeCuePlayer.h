#pragma once
// The cues' sounds from the desktop's sound theme: each cue name ("Pop", "Bottle", "Glass",
// "Basso", "Funk") stands for one fixed theme event; other names play nothing.

#include <optional>
#include <string_view>

#include "voice/cues/SystemSoundPlaying.h"

namespace kestrin {

class SoundEventPlaying;

class SoundThemeCuePlayer final : public SystemSoundPlaying {
 public:
  // The player must outlive this one.
  explicit SoundThemeCuePlayer(SoundEventPlaying& events);

  void play(std::string_view soundName) override;

  // The theme event that a cue name plays, or nothing for a name that is not a cue's.
  static std::optional<std::string_view> soundEventId(std::string_view soundName);

 private:
  SoundEventPlaying& events_;
};

}  // namespace kestrin
