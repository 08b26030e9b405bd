#pragma once
// Keeps the theme events it was asked to play, in order.

#include <string>
#include <vector>

#include "platform/audio/SoundEventPlaying.h"

namespace kestrin::test {

class FakeSoundEventPlayer final : public SoundEventPlaying {
 public:
  std::vector<std::string> played;
  void playEvent(std::string_view eventId) override { played.emplace_back(eventId); }
};

}  // namespace kestrin::test
