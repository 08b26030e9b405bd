#pragma once
// The bounding shapes this process puts on its own shaped windows, held back while a screen grab
// has those windows hidden. A window that reshapes itself during a grab (the island does on a
// repaint) would otherwise show itself in the picture, and the grab's putting back of the shape
// it saved would then undo the newer one. The grab ends by sending the newest shape of every
// window that asked meanwhile; a setter waits for that before it sends again.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrin {

// A rectangle in X pixels.
struct X11Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const X11Rect&) const = default;
};

class X11OwnWindowShapes {
 public:
  // A bounding shape as a setter wanted it: rectangles in window pixels, or none (the whole
  // window drawn).
  struct Shape {
    bool cleared = false;
    std::vector<X11Rect> rectangles;
  };

  static X11OwnWindowShapes& instance();

  // Sends the shape through `send` at once, unless a grab is on: then it is kept for the grab to
  // send when it ends. Either way the newest wish of a window is what the window ends up with.
  void setOrHold(std::uint32_t window, Shape shape, const std::function<void(const Shape&)>& send);

  // From the grab: holding starts. Returns false when another grab holds already.
  bool beginGrab();
  // From the grab: the shapes kept meanwhile are handed to `putBack` (newest per window, to be
  // sent and carried out by the server before it returns), then holding ends. Setters waiting
  // meanwhile send after it.
  void endGrab(const std::function<void(const std::map<std::uint32_t, Shape>&)>& putBack);

 private:
  std::mutex mutex_;
  bool grabbing_ = false;
  std::map<std::uint32_t, Shape> held_;
};

}  // namespace kestrin
