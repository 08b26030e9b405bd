#pragma once
// SoundEventPlaying through libcanberra (the freedesktop sound theme, played by the sound server).
// The context is made on the first sound, so building the player costs nothing, and is shared by
// every player for the rest of the process (see the .cpp for why it is never destroyed). Sounds are
// started on a thread of their own, so a hung sound server never holds up the caller.

#include "platform/audio/SoundEventPlaying.h"

namespace kestrin {

class CanberraSoundEventPlayer final : public SoundEventPlaying {
 public:
  CanberraSoundEventPlayer() = default;
  ~CanberraSoundEventPlayer() override;
  CanberraSoundEventPlayer(const CanberraSoundEventPlayer&) = delete;
  CanberraSoundEventPlayer& operator=(const CanberraSoundEventPlayer&) = delete;

  void playEvent(std::string_view eventId) override;
};

}  // namespace kestrin
