#pragma once
// The real services of a Linux (X11) desktop, built for the application delegate: the user's
// settings file, the stores, the permission checks, analytics (silent without a token), the
// voice (shortcut monitor, microphone store, recorder with the on-device recogniser, cues and
// read-back), the agent's desktop tools and the screen capture.

#include "app/CompanionAppDelegate.h"

namespace kestrin {

// Needs a QApplication. Nothing is started here but the recogniser's prewarm; the accessibility
// service starts when launching has finished.
CompanionAppDelegate::Services makeKestrinApplicationServices();

}  // namespace kestrin
