#include "platform/audio/CanberraSoundEventPlayer.h"

#include <canberra.h>

#include <string>

namespace kestrin {

CanberraSoundEventPlayer::~CanberraSoundEventPlayer() {
  if (context_) ca_context_destroy(context_);
}

void CanberraSoundEventPlayer::playEvent(std::string_view eventId) {
  if (!context_ && !contextFailed_) {
    if (ca_context_create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
      contextFailed_ = true;
    } else {
      ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Kestrin", CA_PROP_APPLICATION_ID, "kestrin",
                              nullptr);
    }
  }
  if (!context_) return;
  const std::string id(eventId);
  // Asynchronous: returns once the sound is queued on the server. A sound the theme lacks is
  // silence, as a missing system sound is.
  ca_context_play(context_, 0, CA_PROP_EVENT_ID, id.c_str(), nullptr);
}

}  // namespace kestrin
