#include "platform/display/X11FocusBroker.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kestrin {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

X11FocusBroker::X11FocusBroker(xcb_connection_t* connection) : connection_(connection) {
  if (!connection_ || xcb_connection_has_error(connection_)) {
    connection_ = nullptr;
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  if (it.rem) root_ = it.data->root;
}

std::optional<std::uint32_t> X11FocusBroker::currentFocus() const {
  if (!connection_) return std::nullopt;
  auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
  if (!reply) return std::nullopt;
  const std::uint32_t focus = reply->focus;
  std::free(reply);
  return focus;
}

std::optional<std::uint32_t> X11FocusBroker::activeWindow() const {
  if (!connection_ || !root_) return std::nullopt;
  const xcb_atom_t atom = internAtom(connection_, "_NET_ACTIVE_WINDOW");
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  auto* reply = xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, root_, atom, XCB_ATOM_WINDOW, 0, 1),
                                       nullptr);
  if (!reply) return std::nullopt;
  std::optional<std::uint32_t> window;
  if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    const std::uint32_t w = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    if (w != XCB_NONE) window = w;
  }
  std::free(reply);
  return window;
}

bool X11FocusBroker::viewable(std::uint32_t window) const {
  auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
  if (!reply) return false;  // gone
  const bool shown = reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return shown;
}

void X11FocusBroker::takeFocus(std::uint32_t window) {
  if (!connection_ || window == XCB_NONE) return;
  const std::optional<std::uint32_t> focus = currentFocus();
  const bool alreadyOurs = taker_ == window && focus && *focus == window;
  if (!alreadyOurs) {
    // None and PointerRoot name no window to return to.
    previousFocus_ = focus && *focus > XCB_INPUT_FOCUS_POINTER_ROOT && *focus != window ? focus : std::nullopt;
    previousActive_ = activeWindow();
    if (previousActive_ && *previousActive_ == window) previousActive_.reset();
  }
  taker_ = window;
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

void X11FocusBroker::handBack() {
  if (!connection_ || !taker_) return;
  const std::optional<std::uint32_t> focus = currentFocus();
  const bool holding = focus && *focus == taker_;
  const std::optional<std::uint32_t> target = previousFocus_;
  const std::optional<std::uint32_t> active = previousActive_;
  previousFocus_.reset();
  previousActive_.reset();
  taker_ = 0;
  // The user already moved on to another window: leave the focus where it is.
  if (!holding) return;
  if (active && viewable(*active) && root_) {
    // Tell the window manager, as a pager would (source 2), so its idea of the active window and
    // the focus it keeps agree with the focus set below.
    const xcb_atom_t atom = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    if (atom != XCB_ATOM_NONE) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = *active;
      event.type = atom;
      event.data.data32[0] = 2;
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection_, 0, root_,
                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&event));
    }
  }
  if (target && viewable(*target)) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, *target, XCB_CURRENT_TIME);
  } else {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
  }
  xcb_flush(connection_);
}

}  // namespace kestrin
