#pragma once
// The five sound cues and the sound-theme event each one plays.

#include <string_view>

namespace kestrin {

enum class ZindoAudioCue { recordingStarted, recordingStopped, runSucceeded, runFailed, approvalPrompt };

// The cue's sound name ("Pop", "Bottle", "Glass", "Basso", "Funk").
std::string_view zindoAudioCueSoundName(ZindoAudioCue cue);

}  // namespace kestrin
