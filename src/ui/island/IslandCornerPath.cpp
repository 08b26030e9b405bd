/*
 * Traces a rectangle clockwise, starting where the top-left corner ends. It draws straight edges,
 * and at each corner with a nonzero radius a quarter arc in a square twice the radius wide; a zero
 * radius leaves a sharp corner.
 */
#include "ui/island/IslandCornerPath.h"

namespace kestrin {

QPainterPath islandCornerPath(const QRectF& r, double topLeft, double topRight, double bottomRight, double bottomLeft) {
  QPainterPath path;
  path.moveTo(r.left() + topLeft, r.top());
  path.lineTo(r.right() - topRight, r.top());
  // Qt angles count counterclockwise from three o'clock, so each sweep of -90 turns clockwise.
  if (topRight > 0) path.arcTo(QRectF(r.right() - 2 * topRight, r.top(), 2 * topRight, 2 * topRight), 90, -90);
  path.lineTo(r.right(), r.bottom() - bottomRight);
  if (bottomRight > 0)
    path.arcTo(QRectF(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight), 0,
               -90);
  path.lineTo(r.left() + bottomLeft, r.bottom());
  if (bottomLeft > 0)
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
  path.lineTo(r.left(), r.top() + topLeft);
  if (topLeft > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * topLeft, 2 * topLeft), 180, -90);
  path.closeSubpath();
  return path;
}

}  // namespace kestrin
