/*
 * Reads the EWMH work area of the first screen from its root window: _NET_WORKAREA holds one x, y,
 * width, height quadruple per desktop, and _NET_CURRENT_DESKTOP picks the quadruple. ofMonitor
 * clips such a work area to one monitor, falling back to the whole monitor.
 */
#include "platform/display/X11WorkArea.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kestrin {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  // only_if_exists is set, so an atom the server does not know gives XCB_ATOM_NONE instead of
  // being created; a failed request gives XCB_ATOM_NONE too.
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Up to maxLongs 32-bit values of type CARDINAL; a missing atom, a failed request or a property of
// another format gives an empty vector.
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, uint32_t maxLongs) {
  std::vector<uint32_t> out;
  if (property == XCB_ATOM_NONE) return out;
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, maxLongs), nullptr);
  if (!reply) return out;
  if (reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    out.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return out;
}

}  // namespace

std::optional<X11Rect> X11WorkArea::current(xcb_connection_t* connection) {
  if (!connection || xcb_connection_has_error(connection)) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return std::nullopt;
  // Four cardinals per desktop; a window manager may publish up to a few dozen desktops.
  const std::vector<uint32_t> areas = cardinals(connection, screen->root, internAtom(connection, "_NET_WORKAREA"), 4 * 64);
  // Not even one quadruple: no work area.
  if (areas.size() < 4) return std::nullopt;
  const std::vector<uint32_t> desktop = cardinals(connection, screen->root, internAtom(connection, "_NET_CURRENT_DESKTOP"), 1);
  // Without a current desktop, desktop 0 is used.
  std::size_t index = desktop.empty() ? 0 : desktop.front();
  // E.g. desktop 3 with 8 values (two desktops): 16 > 8, so desktop 0 is used instead.
  if (4 * index + 4 > areas.size()) index = 0;
  const uint32_t* a = areas.data() + 4 * index;
  // A zero width or height counts as no work area.
  if (a[2] == 0 || a[3] == 0) return std::nullopt;
  return X11Rect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
}

X11Rect X11WorkArea::ofMonitor(const std::optional<X11Rect>& workArea, X11Rect monitor) {
  if (!workArea) return monitor;
  const int left = std::max(workArea->x, monitor.x);
  const int top = std::max(workArea->y, monitor.y);
  const int right = std::min(workArea->x + workArea->width, monitor.x + monitor.width);
  const int bottom = std::min(workArea->y + workArea->height, monitor.y + monitor.height);
  // No overlap keeps the whole monitor: work area 0,0,1920x1050 and monitor at 1920,0 give left =
  // right = 1920.
  if (right <= left || bottom <= top) return monitor;
  return X11Rect{left, top, right - left, bottom - top};
}

}  // namespace kestrin
