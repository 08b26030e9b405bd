#pragma once
// Pixels written straight into an X window with PutImage on a connection the caller owns: the
// request carries the pixels, so nothing waits for the server, and the window's own painting
// (a toolkit's backing store) is bypassed for that area. For small, frequent updates of a part
// of a window, where a round trip per update would cost more than the pixels.

#include <cstdint>

#include "platform/display/X11OverlayWindow.h"

struct xcb_connection_t;

namespace kestrin {

class X11WindowPixels {
 public:
  X11WindowPixels(xcb_connection_t* connection, std::uint32_t window);
  ~X11WindowPixels();
  X11WindowPixels(const X11WindowPixels&) = delete;
  X11WindowPixels& operator=(const X11WindowPixels&) = delete;

  // Writes `area` (window pixels) from 32-bit pixels 0xAARRGGBB in the host's byte order, rows
  // `stride` bytes apart (premultiplied alpha where the window has an alpha channel; ignored
  // where it has none). False, with nothing written, when the window's pixels are not 32 bits of
  // 8-bit red, green and blue in the host's byte order, or the area is too big for one request.
  // The window's format is asked for once, on the first write.
  bool put(X11Rect area, const std::uint8_t* pixels, int stride);

 private:
  enum class Format { unknown, argb32, unsupported };
  Format format();

  xcb_connection_t* connection_;
  std::uint32_t window_;
  std::uint32_t gc_ = 0;
  std::uint8_t depth_ = 0;
  Format format_ = Format::unknown;
};

}  // namespace kestrin
