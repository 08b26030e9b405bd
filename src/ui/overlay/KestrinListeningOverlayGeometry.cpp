/*
 * Turns a pointer into a capsule frame: locate maps an X pixel to its screen and desktop point,
 * and capsuleFrame shifts that point into the screen's local coordinates, places the capsule
 * inside a screen-sized frame at the origin, then moves the result back to desktop coordinates.
 */
#include "ui/overlay/KestrinListeningOverlayGeometry.h"

#include <algorithm>

namespace kestrin::ListeningOverlayGeometry {

QPointF capsuleOrigin(QPointF cursorPoint, QSizeF capsuleSize, QRectF frame) {
  const double w = capsuleSize.width();
  const double h = capsuleSize.height();
  double x = cursorPoint.x() + kCapsuleGap;
  // Flips to the left side: with frame width 1000 and cursor x 900, 918 + 140 = 1058 crosses the
  // edge, so x becomes 900 - 18 - 140 = 742.
  if (frame.x() + frame.width() < x + w) x = cursorPoint.x() - kCapsuleGap - w;
  x = std::max(x, frame.x());
  x = std::min(x, frame.x() + frame.width() - w);
  double y = cursorPoint.y() - h / 2;
  y = std::max(y, frame.y());
  y = std::min(y, frame.y() + frame.height() - h);
  return {x, y};
}

QPointF cursorPosition(QPointF pointer, QRectF screenFrame) {
  return {pointer.x() - screenFrame.x() + kCursorShiftX, pointer.y() - screenFrame.y() + kCursorShiftY};
}

QRectF capsuleFrame(QPointF pointer, QRectF screenFrame) {
  const QPointF local = capsuleOrigin(cursorPosition(pointer, screenFrame), kCapsuleSize,
                                      QRectF(0, 0, screenFrame.width(), screenFrame.height()));
  return {screenFrame.topLeft() + local, kCapsuleSize};
}

std::optional<PointerOnScreen> locate(PointerPosition pixel, const std::vector<KestrinScreenInfo>& screens) {
  for (const KestrinScreenInfo& s : screens) {
    // A ratio of zero or below counts as 1, so the division below never divides by zero.
    const double ratio = s.devicePixelRatio > 0 ? s.devicePixelRatio : 1.0;
    const double dx = pixel.x - s.frame.x();
    const double dy = pixel.y - s.frame.y();
    // The screen spans its size times the ratio in pixels: a frame at x 1920 with ratio 2 maps
    // pixel 2000 to 1920 + 80 / 2 = 1960.
    if (dx >= 0 && dy >= 0 && dx < s.frame.width() * ratio && dy < s.frame.height() * ratio) {
      return PointerOnScreen{s, QPointF(s.frame.x() + dx / ratio, s.frame.y() + dy / ratio)};
    }
  }
  return std::nullopt;
}

}  // namespace kestrin::ListeningOverlayGeometry
