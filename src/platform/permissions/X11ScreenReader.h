#pragma once
// Blocking reads of the X display for the permission checks: whether the screen can be read at
// all, and one small test capture. Call them off the main thread.

#include <QString>

#include "platform/permissions/PermissionChecking.h"

namespace kestrin {

class X11ScreenReader final {
 public:
  // Connects to $DISPLAY and reads one pixel of the root window.
  static bool canReadScreen();
  // Reads the top-left width x height pixels of the first screen (less when it is smaller).
  static ScreenContentProbeResult capture(int width, int height);
};

}  // namespace kestrin
