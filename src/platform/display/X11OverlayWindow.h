#pragma once
// An X window that floats over the desktop without being part of it: override-redirect (the
// window manager never frames, focuses or moves it), clicks pass through (an empty input shape),
// and only the pixels of its bounding shape are drawn, so it needs no compositor to leave the
// rest of its rectangle showing what lies beneath. Works on a connection the caller owns.

#include <cstdint>
#include <vector>

#include "platform/display/X11OwnWindowShapes.h"

struct xcb_connection_t;

namespace kestrin {

class X11OverlayWindow {
 public:
  X11OverlayWindow(xcb_connection_t* connection, std::uint32_t window);

  // False when the server lacks the Shape extension: the window then shows as its whole rectangle
  // and takes clicks.
  bool hasShape() const { return hasShape_; }
  // Only takes effect before the window is first mapped.
  void setOverrideRedirect();
  // No input region: every click and motion goes to whatever lies beneath.
  void setEmptyInputShape();
  // The part of the window that is drawn, in window pixels. An empty list draws nothing.
  void setBoundingShape(const std::vector<X11Rect>& rectangles);
  // Drops the bounding shape: the whole rectangle is drawn again.
  void clearBoundingShape();
  // The part of the window that takes clicks and motion, in window pixels; the rest passes them to
  // whatever lies beneath. An empty list takes nothing (as setEmptyInputShape).
  void setInputShape(const std::vector<X11Rect>& rectangles);
  // Puts the window above every sibling. The window manager never restacks an override-redirect
  // window, so a managed window raised later covers it until it is raised again.
  void raise();
  // Puts the window's top-left corner at (x, y) on its parent and raises it, in one request with
  // no reply awaited. The toolkit that owns the window learns the new place from the server.
  void moveAndRaise(int x, int y);
  // Says the window has no frame (_NET_FRAME_EXTENTS of zeros), as a window manager would for a
  // window it frames: a toolkit that asks for the frame's size after each move then reads one
  // property instead of walking the window tree with a round trip per step.
  void declareNoFrame();
  std::uint32_t window() const { return window_; }
  // Waits until the server has carried out every request sent so far on the connection, so a
  // window just unmapped is gone before the caller goes on (a screen grab, for one).
  void sync();

  // Sends a bounding shape for a window on a connection, at once (the screen grab puts shapes
  // back through it).
  static void sendBoundingShape(xcb_connection_t* connection, std::uint32_t window,
                                const X11OwnWindowShapes::Shape& shape);

 private:
  xcb_connection_t* connection_;
  std::uint32_t window_;
  bool hasShape_ = false;
};

}  // namespace kestrin
