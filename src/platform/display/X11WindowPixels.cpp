/*
 * Writes a caller's 32-bit pixels into an X window with PutImage. The first put calls format(),
 * which checks once that the server's image byte order matches the host, the window depth is 24 or
 * 32, the pixmap format for that depth is 32 bits per pixel padded to 32, and the window's visual
 * has 8-bit red, green and blue masks. On success it creates a graphics context that is kept until
 * destruction. The result is cached, so after a failed check every later put returns false.
 */
#include "platform/display/X11WindowPixels.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrin {

namespace {

// Xcb hands out replies allocated with malloc, so they are released with std::free.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Walks every screen's allowed depths; null when no visual has the given id.
const xcb_visualtype_t* findVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == id) return v.data;
      }
    }
  }
  return nullptr;
}

}  // namespace

X11WindowPixels::X11WindowPixels(xcb_connection_t* connection, std::uint32_t window)
    : connection_(connection), window_(window) {
  // A null or broken connection is dropped here, so format() reports unsupported and no request is
  // ever sent.
  if (!connection_ || xcb_connection_has_error(connection_)) connection_ = nullptr;
}

X11WindowPixels::~X11WindowPixels() {
  // gc_ is nonzero only after format() succeeded; the flush sends the FreeGC request now instead
  // of leaving it in the connection's buffer.
  if (connection_ && gc_) {
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
  }
}

X11WindowPixels::Format X11WindowPixels::format() {
  if (format_ != Format::unknown) return format_;
  // Set before any check, so each early return below leaves the failure cached.
  format_ = Format::unsupported;
  if (!connection_ || xcb_connection_has_error(connection_)) return format_;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const bool hostLsb = std::endian::native == std::endian::little;
  // Pixels are sent unchanged, so the server's image byte order must be the host's.
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostLsb) return format_;
  ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr), &std::free);
  ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr), &std::free);
  if (!geometry || !attributes) return format_;
  if (geometry->depth != 24 && geometry->depth != 32) return format_;
  bool thirtyTwoBits = false;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    // When several pixmap formats list this depth, the last one decides.
    if (f.data->depth == geometry->depth) thirtyTwoBits = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  const xcb_visualtype_t* visual = findVisual(setup, attributes->visual);
  if (!thirtyTwoBits || !visual || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    return format_;
  }
  // A context with default values on the window, reused by every put.
  gc_ = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc_, window_, 0, nullptr);
  depth_ = geometry->depth;
  format_ = Format::argb32;
  return format_;
}

bool X11WindowPixels::put(X11Rect area, const std::uint8_t* pixels, int stride) {
  if (area.width <= 0 || area.height <= 0 || !pixels || stride < area.width * 4) return false;
  if (format() != Format::argb32) return false;
  // Rows go tightly packed: one request of width x height x 4 bytes, within the server's limit.
  const std::size_t row = static_cast<std::size_t>(area.width) * 4;
  const std::size_t bytes = row * static_cast<std::size_t>(area.height);
  // The maximum request length is counted in 4-byte units and the PutImage header takes 24 bytes;
  // e.g. 100 x 50 pixels is 20000 bytes, so the length must be at least 5006 units.
  if (bytes + 24 > static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4) return false;
  const std::uint8_t* data = pixels;
  std::vector<std::uint8_t> packed;
  // E.g. width 10 with stride 48: row is 40, so each row's 8 trailing bytes are left out of the
  // packed copy.
  if (static_cast<std::size_t>(stride) != row) {
    packed.resize(bytes);
    for (int y = 0; y < area.height; ++y) {
      std::copy_n(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row,
                  packed.data() + static_cast<std::size_t>(y) * row);
    }
    data = packed.data();
  }
  xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<uint16_t>(area.width),
                static_cast<uint16_t>(area.height), static_cast<int16_t>(area.x), static_cast<int16_t>(area.y), 0,
                depth_, static_cast<uint32_t>(bytes), data);
  // Sends the request at once, without waiting for the caller's next flush.
  xcb_flush(connection_);
  return true;
}

}  // namespace kestrin
