#pragma once
// SoundEventPlaying through libcanberra (the freedesktop sound theme, played by the sound server).
// The context is made on the first sound, so building the player costs nothing.

#include "platform/audio/SoundEventPlaying.h"

struct ca_context;

namespace kestrin {

class CanberraSoundEventPlayer final : public SoundEventPlaying {
 public:
  CanberraSoundEventPlayer() = default;
  ~CanberraSoundEventPlayer() override;
  CanberraSoundEventPlayer(const CanberraSoundEventPlayer&) = delete;
  CanberraSoundEventPlayer& operator=(const CanberraSoundEventPlayer&) = delete;

  void playEvent(std::string_view eventId) override;

 private:
  ca_context* context_ = nullptr;
  bool contextFailed_ = false;
};

}  // namespace kestrin
