#include "platform/display/X11Compositor.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrin {

bool X11Compositor::running(xcb_connection_t* connection, int screenNumber) {
  if (!connection || xcb_connection_has_error(connection) || screenNumber < 0) return false;
  // An atom, once it exists, keeps its number for the life of the server: it is asked for once
  // per connection and screen, which spares a round trip at every later check.
  struct Known {
    xcb_connection_t* connection;
    int screen;
    xcb_atom_t atom;
  };
  static thread_local std::vector<Known> known;
  xcb_atom_t atom = XCB_ATOM_NONE;
  for (const Known& k : known) {
    if (k.connection == connection && k.screen == screenNumber) atom = k.atom;
  }
  if (atom == XCB_ATOM_NONE) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    auto* atomReply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atomReply) return false;
    atom = atomReply->atom;
    std::free(atomReply);
    // With only_if_exists, an atom nobody ever made is None: no compositor ever announced itself.
    if (atom == XCB_ATOM_NONE) return false;
    known.push_back({connection, screenNumber, atom});
  }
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
