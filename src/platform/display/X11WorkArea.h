#pragma once
// The part of the desktop that panels and docks leave free, as the window manager publishes it
// (EWMH _NET_WORKAREA for the current desktop). Works on a connection the caller owns.

#include <cstdint>
#include <optional>

#include "platform/display/X11OverlayWindow.h"

struct xcb_connection_t;

namespace kestrin {

class X11WorkArea {
 public:
  // The work area of the current desktop in root coordinates, or nothing when the window manager
  // publishes none.
  static std::optional<X11Rect> current(xcb_connection_t* connection);
  // The free part of one monitor: the work area cut to the monitor, or the whole monitor when
  // there is no work area or it misses the monitor. The work area spans all monitors as one
  // rectangle, so a panel on one monitor is only seen where it reaches into another's area.
  static X11Rect ofMonitor(const std::optional<X11Rect>& workArea, X11Rect monitor);
};

}  // namespace kestrin
