#pragma once
// Draws the cursor orb: a glowing amber ball that glides, pulses like a press and fades, driven
// from its model through the clock. The orb is drawn at the centre of a small box that its window
// moves to the orb's position. Where a compositor blends the window, the orb is drawn whole: its
// soft halo, the core's two glows and a ring that fades, all faded together. Without one a window
// cannot be see-through (every pixel it owns is painted), so the window cuts itself to the shape
// the view gives: the ball with a rim standing for its glow, and the ring until it is faint.

#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/ClockHandle.h"
#include "ui/orb/KestrinCursorOrbModel.h"
#include "ui/orb/KestrinCursorOrbPresentation.h"

class QPainter;

namespace kestrin {

class KestrinCursorOrbView final : public QWidget {
 public:
  using Frame = KestrinCursorOrbPresentation::Frame;
  // The box the orb is drawn in, in points: room for the ring at its widest; where it is blended,
  // room for the core's wider glow too.
  static constexpr int kBoxPoints = 64;
  static constexpr int kBlendedBoxPoints = 128;
  // The rim of glow kept around the core, in points.
  static constexpr double kRimPoints = 3;
  // Below this opacity the pulse's ring is no longer drawn (it cannot fade: see the class comment).
  static constexpr double kRingCutoff = 0.2;
  static constexpr double kRingWidth = 2;
  // Blur radii of the halo and the ring, and the core's two glows (colour, opacity, radius). A
  // radius r spreads like a Gaussian with a standard deviation of r / 2.
  static constexpr double kHaloBlur = 7;
  static constexpr double kRingBlur = 1.8;
  static constexpr double kInnerGlowRadius = 10;
  static constexpr double kOuterGlowRadius = 20;
  // One animation frame.
  static constexpr Clock::Duration kFrameInterval{16};

  KestrinCursorOrbView(std::shared_ptr<KestrinCursorOrbModel> model, ClockHandle clock, QWidget* parent = nullptr);
  ~KestrinCursorOrbView() override;

  // Draws the orb whole over a clear box (for a window a compositor blends) instead of opaque
  // for a shaped window. The box grows to kBlendedBoxPoints.
  void setBlended(bool blended);
  bool isBlended() const { return blended_; }
  int boxPoints() const { return blended_ ? kBlendedBoxPoints : kBoxPoints; }

  Frame currentFrame() const;
  // Called with every frame the orb moves or changes shape in.
  void setFrameListener(std::function<void(const Frame&)> listener) { frameListener_ = std::move(listener); }

  // The pixels the orb covers in a frame, as rectangles in box pixels (kBoxPoints * ratio wide):
  // the ball (the core with its rim, scaled by the pulse and the fade) and the pulse's ring.
  static std::vector<QRect> shapeRectangles(const Frame& frame, double devicePixelRatio);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KestrinCursorOrbPresentation::TimePoint now() const;
  void tick();
  void paintShaped(QPainter& painter, const Frame& frame);
  void paintBlended(QPainter& painter, const Frame& frame);

  std::shared_ptr<KestrinCursorOrbModel> model_;
  ClockHandle clock_;
  KestrinCursorOrbPresentation presentation_;
  std::optional<Clock::TimerId> tickTimer_;
  std::function<void(const Frame&)> frameListener_;
  bool blended_ = false;
  // The halo, and the core with its glows, at rest: they only fade and scale, so they are drawn
  // once per pixel ratio.
  QImage halo_;
  QImage core_;
};

}  // namespace kestrin
