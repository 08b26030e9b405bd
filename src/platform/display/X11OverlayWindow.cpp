/*
 * Sends the requests that turn a caller-owned X window into an overlay, flushing after each one so
 * it reaches the server at once. The constructor decides a single time whether the connection is
 * usable and whether Shape is present. Every method returns without effect on an unusable
 * connection, and the shape methods also do so without Shape. Bounding shapes go through the
 * process-wide X11OwnWindowShapes, so a screen grab in progress can hold them back. Input shapes
 * are sent directly.
 */
#include "platform/display/X11OverlayWindow.h"

#include "platform/display/X11OwnWindowShapes.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace kestrin {

X11OverlayWindow::X11OverlayWindow(xcb_connection_t* connection, std::uint32_t window)
    : connection_(connection), window_(window) {
  // A null or failed connection is dropped here, so each method's later null check covers both
  // cases.
  if (!connection_ || xcb_connection_has_error(connection_)) {
    connection_ = nullptr;
    return;
  }
  const auto* ext = xcb_get_extension_data(connection_, &xcb_shape_id);
  // When the server lacks Shape, present is false, and the shape methods then send nothing.
  hasShape_ = ext && ext->present;
}

void X11OverlayWindow::setOverrideRedirect() {
  if (!connection_) return;
  const uint32_t on = 1;
  xcb_change_window_attributes(connection_, window_, XCB_CW_OVERRIDE_REDIRECT, &on);
  xcb_flush(connection_);
}

void X11OverlayWindow::setEmptyInputShape() {
  if (!connection_ || !hasShape_) return;
  // SET with zero rectangles leaves an empty input region.
  xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0,
                       nullptr);
  xcb_flush(connection_);
}

namespace {

std::vector<xcb_rectangle_t> toXcb(const std::vector<X11Rect>& rectangles) {
  std::vector<xcb_rectangle_t> rects;
  rects.reserve(rectangles.size());
  for (const X11Rect& r : rectangles) {
    // Rectangles with zero or negative width or height are skipped, so {10, 20, 0, 5} is left out.
    // Each kept field is narrowed to xcb's 16-bit position and size.
    if (r.width <= 0 || r.height <= 0) continue;
    rects.push_back({static_cast<int16_t>(r.x), static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
                     static_cast<uint16_t>(r.height)});
  }
  return rects;
}

}  // namespace

void X11OverlayWindow::sendBoundingShape(xcb_connection_t* connection, std::uint32_t window,
                                         const X11OwnWindowShapes::Shape& shape) {
  if (shape.cleared) {
    // A mask of None removes the shape.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
  } else {
    const std::vector<xcb_rectangle_t> rects = toXcb(shape.rectangles);
    // If every rectangle was skipped, the list is empty and the window draws nothing, unlike the
    // cleared case, which draws the whole window.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
  }
  xcb_flush(connection);
}

void X11OverlayWindow::setBoundingShape(const std::vector<X11Rect>& rectangles) {
  if (!connection_ || !hasShape_) return;
  // A screen grab that has this window hidden keeps the shape and puts it on when it is done.
  X11OwnWindowShapes::instance().setOrHold(window_, {false, rectangles}, [this](const X11OwnWindowShapes::Shape& s) {
    sendBoundingShape(connection_, window_, s);
  });
}

void X11OverlayWindow::clearBoundingShape() {
  if (!connection_ || !hasShape_) return;
  X11OwnWindowShapes::instance().setOrHold(window_, {true, {}}, [this](const X11OwnWindowShapes::Shape& s) {
    sendBoundingShape(connection_, window_, s);
  });
}

void X11OverlayWindow::setInputShape(const std::vector<X11Rect>& rectangles) {
  if (!connection_ || !hasShape_) return;
  const std::vector<xcb_rectangle_t> rects = toXcb(rectangles);
  xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0,
                       static_cast<uint32_t>(rects.size()), rects.data());
  xcb_flush(connection_);
}

void X11OverlayWindow::raise() {
  if (!connection_) return;
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(connection_);
}

void X11OverlayWindow::moveAndRaise(int x, int y) {
  if (!connection_) return;
  // The values must follow the order of the mask bits: x, then y, then stack mode.
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), XCB_STACK_MODE_ABOVE};
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                       values);
  xcb_flush(connection_);
}

void X11OverlayWindow::declareNoFrame() {
  if (!connection_) return;
  static const char kName[] = "_NET_FRAME_EXTENTS";
  // With only_if_exists at 0, the atom is created if it is missing. The reply blocks for one round
  // trip and is released with free.
  auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof(kName) - 1, kName), nullptr);
  if (!atom) return;
  const uint32_t none[4] = {0, 0, 0, 0};
  // Four 32-bit CARDINALs give the frame's left, right, top and bottom widths, all zero.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 4, none);
  std::free(atom);
  xcb_flush(connection_);
}

void X11OverlayWindow::sync() {
  if (!connection_) return;
  // Any request with a reply does: the server answers only after everything before it.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace kestrin
