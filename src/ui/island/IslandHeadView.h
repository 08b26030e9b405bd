#pragma once
// The head that peeks out beside the idle or finished island: a small dark tab rounded on its
// outer side, with two blinking eyes and a mouth that smiles, frowns or is a flat line.

#include <QPainterPath>
#include <QWidget>

#include "support/ClockHandle.h"
#include "ui/island/KestrinIslandActivity.h"
#include "ui/face/IslandBlink.h"
#include "ui/face/KestrinFaceExpression.h"

namespace kestrin {

class IslandHeadView final : public QWidget {
 public:
  IslandHeadView(ClockHandle clock, QWidget* parent);

  void setSide(IslandSide side);
  void setExpression(KestrinFaceExpression expression);
  void setOpacity(double opacity);
  KestrinFaceExpression expression() const { return expression_; }
  IslandSide side() const { return side_; }

  // The tab's outline in `r`: square where it meets the island, rounded on its outer side.
  QPainterPath shape(const QRectF& r) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IslandBlink blink_;
  IslandSide side_ = IslandSide::left;
  KestrinFaceExpression expression_ = KestrinFaceExpression::neutral;
  double opacity_ = 1;
};

}  // namespace kestrin
