#pragma once
// A soft drop shadow under a shape, drawn the way a compositor shows one: the shape's outline
// blurred, shifted and filled with black at an opacity. Only worth drawing where a compositor
// blends the window; the blurred picture is kept and reused while the outline keeps its form.

#include <QImage>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace kestrin {

// A shadow's colour (black at `opacity`), its blur radius and its offset, in points. A radius r
// spreads the outline like a Gaussian with a standard deviation of r / 2.
struct KestrinShadowStyle {
  double opacity = 0;
  double radius = 0;
  QPointF offset;
  bool operator==(const KestrinShadowStyle&) const = default;
};

namespace KestrinShadows {
// The island, the head beside it and the tray below it.
inline KestrinShadowStyle island() { return {0.35, 10, QPointF(0, 4)}; }
inline KestrinShadowStyle head() { return {0.22, 4, QPointF(0, 2)}; }
inline KestrinShadowStyle tray() { return {0.3, 8, QPointF(0, 3)}; }
}  // namespace KestrinShadows

class KestrinShadow {
 public:
  explicit KestrinShadow(KestrinShadowStyle style) : style_(style) {}

  // Draws the shadow of `shape` (painter coordinates) at `opacity` times the style's. A shape of
  // the same form as the last one, wherever it stands now, reuses the last blurred picture.
  void paint(QPainter& painter, const QPainterPath& shape, double opacity = 1.0);

  const KestrinShadowStyle& style() const { return style_; }
  // How far the shadow reaches beyond the shape's outline on each side, in points (offset aside).
  double reach() const;

 private:
  KestrinShadowStyle style_;
  QPainterPath form_;  // the last shape, moved to the origin
  double ratio_ = 0;
  QImage picture_;
};

}  // namespace kestrin
