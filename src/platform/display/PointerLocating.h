#pragma once
// Where the mouse pointer is, asked of the display server each time: X screen pixels, origin at
// the top left of the X screen, y down.

#include <optional>

namespace kestrin {

struct PointerPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PointerPosition&) const = default;
};

class PointerLocating {
 public:
  virtual ~PointerLocating() = default;
  // Nothing when the server cannot be asked or the pointer is on another X screen of the display.
  virtual std::optional<PointerPosition> pointerPosition() = 0;
};

}  // namespace kestrin
