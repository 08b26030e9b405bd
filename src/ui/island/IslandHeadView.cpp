/*
 * Paints the head tab: the island surface filled inside an outline that is square on the island's
 * side and rounded outward. Clipped to it, two eyes are drawn under the blink transform and a
 * mouth below them, the stack centred vertically. setSide, setExpression and setOpacity store
 * their value and repaint.
 */
#include "ui/island/IslandHeadView.h"

#include <QPainter>

#include "ui/island/IslandCornerPath.h"
#include "ui/style/KestrinDesignTokens.h"

namespace kestrin {

IslandHeadView::IslandHeadView(ClockHandle clock, QWidget* parent) : QWidget(parent), blink_(this, std::move(clock)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IslandHeadView::setSide(IslandSide side) {
  side_ = side;
  update();
}

void IslandHeadView::setExpression(KestrinFaceExpression expression) {
  expression_ = expression;
  update();
}

void IslandHeadView::setOpacity(double opacity) {
  // An unchanged value returns early, so setting it on every animation frame costs no repaint.
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

QPainterPath IslandHeadView::shape(const QRectF& r) const {
  // On the right, the top-right (10.5) and bottom-right (12) corners are rounded and the left ones
  // stay square; the left side mirrors this.
  return side_ == IslandSide::right ? islandCornerPath(r, 0, 10.5, 12, 0) : islandCornerPath(r, 10.5, 0, 0, 12);
}

void IslandHeadView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  const QRectF r = rect();
  const QPainterPath outline = shape(r);
  p.fillPath(outline, DS::Colors::islandSurface());
  p.setClipPath(outline);
  // The face sits 4 further out than the middle, in a stack of eyes (4.5), 2.5, and mouth.
  const double cx = r.center().x() + (side_ == IslandSide::right ? 4 : -4);
  const double mouthH = (expression_ == KestrinFaceExpression::happy || expression_ == KestrinFaceExpression::sad) ? 4 : 1.6;
  // With a smile or frown the stack is 4.5 + 2.5 + 4 = 11, so the eyes start 5.5 above the centre;
  // with the flat mouth it is 8.6 and 4.3.
  const double stackH = 4.5 + 2.5 + mouthH;
  const double top = r.center().y() - stackH / 2;
  const QRectF eyes(cx - 8, top, 16, 4.5);
  p.save();
  // The blink transform is combined with the current one and undone by restore, so it moves only
  // the eyes.
  p.setTransform(blink_.transform(eyes), true);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(eyes.left(), eyes.top(), 4.5, 4.5));
  p.drawEllipse(QRectF(eyes.right() - 4.5, eyes.top(), 4.5, 4.5));
  p.restore();
  const double mouthTop = top + 4.5 + 2.5;
  if (expression_ == KestrinFaceExpression::happy || expression_ == KestrinFaceExpression::sad) {
    const QRectF mouth(cx - 4.5, mouthTop, 9, 4);
    p.save();
    // Only the lower arc (a smile) or the upper arc (a frown) shows.
    const double shift = expression_ == KestrinFaceExpression::happy ? 1.5 : -1.5;
    // The band is 3 high on a 4-high mouth: shifted 1.5 down it keeps the bottom of the rounded
    // outline, and 1.5 up, the top.
    p.setClipRect(QRectF(mouth.left() - 1, mouth.center().y() - 1.5 + shift, mouth.width() + 2, 3),
                  Qt::IntersectClip);
    QColor white(Qt::white);
    white.setAlphaF(0.85f);
    p.setPen(QPen(white, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(mouth, 2, 2);
    p.restore();
  } else {
    QColor white(Qt::white);
    white.setAlphaF(0.8f);
    p.setPen(Qt::NoPen);
    p.setBrush(white);
    p.drawRoundedRect(QRectF(cx - 4, mouthTop, 8, 1.6), 0.8, 0.8);
  }
}

}  // namespace kestrin
