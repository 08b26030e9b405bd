#include "voice/cues/SoundThemeCuePlayer.h"

#include <array>
#include <utility>

#include "platform/audio/SoundEventPlaying.h"

namespace kestrin {

namespace {

// Sounds every freedesktop theme carries, chosen for what each cue says, and each one unlike the
// others (the theme's dialog-warning, window-attention and window-question are dialog-error's
// sound).
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCueEvents{{
    {"Pop", "audio-volume-change"},  // listening starts: a short click
    {"Bottle", "message"},           // listening stopped
    {"Glass", "complete"},           // the request succeeded
    {"Basso", "dialog-error"},       // the request failed
    {"Funk", "message-new-instant"}, // an approval waits for the user
}};

}  // namespace

SoundThemeCuePlayer::SoundThemeCuePlayer(SoundEventPlaying& events) : events_(events) {}

std::optional<std::string_view> SoundThemeCuePlayer::soundEventId(std::string_view soundName) {
  for (const auto& [name, event] : kCueEvents) {
    if (name == soundName) return event;
  }
  return std::nullopt;
}

void SoundThemeCuePlayer::play(std::string_view soundName) {
  if (const auto event = soundEventId(soundName)) events_.playEvent(*event);
}

}  // namespace kestrin
