#pragma once
// Where the listening capsule goes: beside the pointer on the screen that holds it, to the right
// and a little below, flipped to the left near the screen's right edge and kept inside the
// screen. Frames are in Qt's desktop coordinates (origin at the top left, y down, device-
// independent pixels); the pointer comes from the display server in X screen pixels.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

#include "platform/display/PointerLocating.h"
#include "ui/KestrinScreenProvider.h"

namespace kestrin::ListeningOverlayGeometry {

// The capsule's size in points.
inline constexpr QSizeF kCapsuleSize{140, 34};
// The pointer as the capsule sees it: shifted right and down by these.
inline constexpr double kCursorShiftX = 35;
inline constexpr double kCursorShiftY = 25;
// The gap between that shifted point and the capsule, on whichever side it goes.
inline constexpr double kCapsuleGap = 18;

// The capsule's top-left corner for a cursor point, in the coordinates of `frame`: right of the
// point by the gap, or left of it when it would cross the frame's right edge; vertically centred
// on the point; then clamped inside the frame (left and top edges first, so a frame smaller than
// the capsule keeps it at its right or bottom edge).
QPointF capsuleOrigin(QPointF cursorPoint, QSizeF capsuleSize, QRectF frame);

// The pointer in a screen's own top-left coordinates, shifted by kCursorShiftX, kCursorShiftY.
QPointF cursorPosition(QPointF pointer, QRectF screenFrame);

// The capsule's frame in desktop coordinates for the pointer (desktop coordinates) on a screen.
QRectF capsuleFrame(QPointF pointer, QRectF screenFrame);

// The screen holding a pointer given in X screen pixels, and the pointer in desktop coordinates.
// Qt keeps each screen's origin in pixels and divides the distance from it by the screen's pixel
// ratio. Screens are tried in order, each half-open (the right edge of one is the next one's).
struct PointerOnScreen {
  KestrinScreenInfo screen;
  QPointF point;
};
std::optional<PointerOnScreen> locate(PointerPosition pixel, const std::vector<KestrinScreenInfo>& screens);

}  // namespace kestrin::ListeningOverlayGeometry
