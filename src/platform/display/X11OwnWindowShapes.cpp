#include "platform/display/X11OwnWindowShapes.h"

namespace kestrin {

X11OwnWindowShapes& X11OwnWindowShapes::instance() {
  static X11OwnWindowShapes shapes;
  return shapes;
}

void X11OwnWindowShapes::setOrHold(std::uint32_t window, Shape shape, const std::function<void(const Shape&)>& send) {
  // The lock spans the send, so a grab cannot begin between the check and the request: either
  // the server has the new shape before the grab reads it, or the grab holds it.
  std::lock_guard lock(mutex_);
  if (grabbing_) {
    held_[window] = std::move(shape);
    return;
  }
  send(shape);
}

bool X11OwnWindowShapes::beginGrab() {
  std::lock_guard lock(mutex_);
  if (grabbing_) return false;
  grabbing_ = true;
  held_.clear();
  return true;
}

void X11OwnWindowShapes::endGrab(const std::function<void(const std::map<std::uint32_t, Shape>&)>& putBack) {
  std::lock_guard lock(mutex_);
  putBack(held_);
  held_.clear();
  grabbing_ = false;
}

}  // namespace kestrin
