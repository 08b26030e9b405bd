#include "platform/display/X11Compositor.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace kestrin {

bool X11Compositor::running(xcb_connection_t* connection, int screenNumber) {
  if (!connection || xcb_connection_has_error(connection) || screenNumber < 0) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
  auto* atomReply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (!atomReply) return false;
  const xcb_atom_t atom = atomReply->atom;
  std::free(atomReply);
  // With only_if_exists, an atom nobody ever made is None: no compositor ever announced itself.
  if (atom == XCB_ATOM_NONE) return false;
  auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  if (!owner) return false;
  const bool owned = owner->owner != XCB_NONE;
  std::free(owner);
  return owned;
}

int X11Compositor::defaultScreenNumber() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return 0;
  const std::string text(display);
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return 0;
  const auto dot = text.find('.', colon);
  if (dot == std::string::npos || dot + 1 >= text.size()) return 0;
  int screen = 0;
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    screen = screen * 10 + (text[i] - '0');
    if (screen > 1000) return 0;
  }
  return screen;
}

}  // namespace kestrin
