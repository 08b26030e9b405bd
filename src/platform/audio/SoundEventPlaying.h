#pragma once
// Plays an event sound of the desktop's sound theme by its event id ("message-new-instant").
// Returns at once; an unknown id or a missing sound server plays nothing and reports nothing.

#include <string_view>

namespace kestrin {

class SoundEventPlaying {
 public:
  virtual ~SoundEventPlaying() = default;
  virtual void playEvent(std::string_view eventId) = 0;
};

}  // namespace kestrin
