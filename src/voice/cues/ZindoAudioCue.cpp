/*
 * Maps each audio cue to the sound name that the sound player looks up.
 */
#include "voice/cues/ZindoAudioCue.h"

namespace kestrin {

std::string_view zindoAudioCueSoundName(ZindoAudioCue cue) {
  switch (cue) {
    case ZindoAudioCue::recordingStarted: return "Pop";
    case ZindoAudioCue::recordingStopped: return "Bottle";
    case ZindoAudioCue::runSucceeded: return "Glass";
    case ZindoAudioCue::runFailed: return "Basso";
    case ZindoAudioCue::approvalPrompt: return "Funk";
  }
  // A value outside the enum falls back to the recording-start sound.
  return "Pop";
}

}  // namespace kestrin
