#pragma once
// Plays a short sound of the desktop's sound theme by its cue name ("Pop", "Glass", ...).
// Returns at once; a missing sound or sound server is not an error the caller can act on.

#include <string_view>

namespace kestrin {

class SystemSoundPlaying {
 public:
  virtual ~SystemSoundPlaying() = default;
  virtual void play(std::string_view soundName) = 0;
};

}  // namespace kestrin
