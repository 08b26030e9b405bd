/*
 * Finds the default screen's root window once, in the constructor, and answers each question with
 * a blocking QueryPointer on it. A root of 0 marks a connection that gives no answers.
 */
#include "platform/display/X11PointerLocator.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/display/X11Compositor.h"

namespace kestrin {

X11PointerLocator::X11PointerLocator(xcb_connection_t* connection) : connection_(connection) {
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Stops at the last screen if the number is too high, so screen 3 with two screens yields the
  // second.
  for (int n = X11Compositor::defaultScreenNumber(); n > 0 && it.rem > 1; --n) xcb_screen_next(&it);
  if (it.rem > 0) root_ = it.data->root;
}

std::optional<PointerPosition> X11PointerLocator::pointerPosition() {
  if (!connection_ || root_ == 0 || xcb_connection_has_error(connection_)) return std::nullopt;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr), &std::free);
  // same_screen is false when the pointer is on another screen's root.
  if (!reply || !reply->same_screen) return std::nullopt;
  return PointerPosition{reply->root_x, reply->root_y};
}

}  // namespace kestrin
