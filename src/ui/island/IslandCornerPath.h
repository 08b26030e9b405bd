#pragma once
// The outline every piece of the island is drawn and cut with: the island, the head, the tray
// and the panel each round some corners and leave others square where they meet.

#include <QPainterPath>
#include <QRectF>

namespace kestrin {

// A rectangle with its own radius at each corner (quarter ellipses; 0 for a square corner).
QPainterPath islandCornerPath(const QRectF& r, double topLeft, double topRight, double bottomRight, double bottomLeft);

}  // namespace kestrin
