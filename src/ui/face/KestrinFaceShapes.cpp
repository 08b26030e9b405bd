/*
 * Builds the face's outline paths from rectangles the painter gives: quadratic curves, an ellipse
 * and rounded rectangles, each placed within or across its rectangle.
 */
#include "ui/face/KestrinFaceShapes.h"

#include <algorithm>

namespace kestrin::KestrinFaceShapes {

namespace {

QPainterPath quad(QPointF from, QPointF control, QPointF to) {
  QPainterPath p(from);
  p.quadTo(control, to);
  return p;
}

}  // namespace

QPainterPath eyeArc(const QRectF& r, double controlYOffset) {
  const double midY = r.center().y();
  // The ends sit at the middle of each side; the curve's apex lies half of controlYOffset from
  // that line, as a quadratic reaches halfway to its control point.
  return quad({r.left(), midY}, {r.center().x(), midY + controlYOffset}, {r.right(), midY});
}

QPainterPath neutralMouth(const QRectF& r) { return eyeArc(r, 1); }

QPainterPath thinkingMouth(const QRectF& r) { return eyeArc(r, -2); }

QPainterPath smile(const QRectF& r) {
  // The ends are 1 below the top and the control at the bottom, so the lowest point is (top + 1 +
  // bottom) / 2: 6 below the top in the happy mouth's 11-point box.
  return quad({r.left(), r.top() + 1}, {r.center().x(), r.bottom()}, {r.right(), r.top() + 1});
}

QPainterPath sadMouth(const QRectF& r) {
  // The mirror of smile: the ends 1 above the bottom and the control at the top, so the curve
  // rises in its middle.
  return quad({r.left(), r.bottom() - 1}, {r.center().x(), r.top()}, {r.right(), r.bottom() - 1});
}

QRectF listeningMouthEllipse(const QRectF& r, double openness) {
  const double o = std::clamp(openness, 0.0, 1.0);
  const double w = r.width();
  const double midY = r.center().y();
  // As openness goes from 0 to 1, the side inset shrinks from 28% to 16% of the width, and the
  // edges spread from 1 above and 2 below the middle to 3.5 above and 6.5 below. In the 20 x 12
  // listening box that is 8.8 x 3 points closed and 13.6 x 10 open.
  const double inset = (0.28 - 0.12 * o) * w;
  const double top = midY - 1 - 2.5 * o;
  const double bottom = midY + 2 + 4.5 * o;
  return QRectF(r.left() + inset, top, w - 2 * inset, std::max(bottom - top, 3.0));
}

QPainterPath listeningMouth(const QRectF& r, double openness) {
  QPainterPath p;
  p.addEllipse(listeningMouthEllipse(r, openness));
  return p;
}

QPainterPath capsule(QPointF centre, double width, double height) {
  const QRectF r(centre.x() - width / 2, centre.y() - height / 2, width, height);
  // Half the shorter side as radius rounds the ends fully: a 10 x 2 sad eye becomes a bar with
  // radius 1, and an 8 x 8 eye a circle.
  const double radius = std::min(width, height) / 2;
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

}  // namespace kestrin::KestrinFaceShapes
