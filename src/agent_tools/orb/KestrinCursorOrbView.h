#pragma once
// Draws the cursor orb: a glowing amber ball that glides, pulses like a press and fades, driven
// from its model through the clock. The orb is drawn at the centre of a small box; its window
// moves the box to the orb's position and cuts itself to the shape the view gives, because
// without a compositor a window cannot be see-through: every pixel it owns is painted.

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agent_tools/orb/KestrinCursorOrbModel.h"
#include "agent_tools/orb/KestrinCursorOrbPresentation.h"
#include "support/ClockHandle.h"

namespace kestrin {

class KestrinCursorOrbView final : public QWidget {
 public:
  using Frame = KestrinCursorOrbPresentation::Frame;
  // The box the orb is drawn in, in points: room for the ring at its widest.
  static constexpr int kBoxPoints = 64;
  // The rim of glow kept around the core, in points.
  static constexpr double kRimPoints = 3;
  // Below this opacity the pulse's ring is no longer drawn (it cannot fade: see the class comment).
  static constexpr double kRingCutoff = 0.2;
  static constexpr double kRingWidth = 2.5;
  // One animation frame.
  static constexpr Clock::Duration kFrameInterval{16};

  KestrinCursorOrbView(std::shared_ptr<KestrinCursorOrbModel> model, ClockHandle clock, QWidget* parent = nullptr);
  ~KestrinCursorOrbView() override;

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

  std::shared_ptr<KestrinCursorOrbModel> model_;
  ClockHandle clock_;
  KestrinCursorOrbPresentation presentation_;
  std::optional<Clock::TimerId> tickTimer_;
  std::function<void(const Frame&)> frameListener_;
};

}  // namespace kestrin
