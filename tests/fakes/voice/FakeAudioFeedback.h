#pragma once
// Keeps every cue played and the summary that went with it, instead of making a sound.

#include <optional>
#include <utility>
#include <vector>

#include "voice/cues/ZindoAudioFeedbacking.h"

namespace kestrin::test {

class FakeAudioFeedback final : public ZindoAudioFeedbacking {
 public:
  std::vector<std::pair<ZindoAudioCue, std::optional<QString>>> played;

  void play(ZindoAudioCue cue, const std::optional<QString>& spokenSummary) override {
    played.emplace_back(cue, spokenSummary);
  }

  std::vector<ZindoAudioCue> cues() const {
    std::vector<ZindoAudioCue> out;
    for (const auto& entry : played) out.push_back(entry.first);
    return out;
  }
};

}  // namespace kestrin::test
