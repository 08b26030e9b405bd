#include "platform/audio/CanberraSoundEventPlayer.h"

#include <canberra.h>

#include <string>

namespace kestrin {

namespace {

// The process's one context, made on the first sound and never destroyed. Destroying a context
// unloads its output driver, and the driver's playback thread can still be returning into the
// driver's code after the destruction has stopped waiting for it: a crash on quit just after a
// sound. The context lives until the process ends; null when none can be made.
ca_context* sharedContext() {
  static ca_context* const context = []() -> ca_context* {
    ca_context* made = nullptr;
    if (ca_context_create(&made) != CA_SUCCESS) return nullptr;
    ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Kestrin", CA_PROP_APPLICATION_ID, "kestrin", nullptr);
    return made;
  }();
  return context;
}

}  // namespace

CanberraSoundEventPlayer::~CanberraSoundEventPlayer() = default;

void CanberraSoundEventPlayer::playEvent(std::string_view eventId) {
  ca_context* context = sharedContext();
  if (!context) return;
  const std::string id(eventId);
  // Asynchronous: returns once the sound is queued on the server. A sound the theme lacks is
  // silence, as a missing system sound is.
  ca_context_play(context, 0, CA_PROP_EVENT_ID, id.c_str(), nullptr);
}

}  // namespace kestrin
