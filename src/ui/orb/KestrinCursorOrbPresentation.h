#pragma once
// The orb's state as drawn at a moment: the model's values with the view's animations applied
// (the glide, the 0.15 s fade that accompanies a change of visibility, and the pulse: the core
// dips and springs back while a ring expands and fades). Pure: time comes in as an argument.

#include <QPointF>
#include <chrono>
#include <optional>

#include "ui/style/KestrinAnimation.h"

namespace kestrin {

class KestrinCursorOrbPresentation {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr double kCoreDiameter = 26;
  static constexpr double kHaloDiameter = 54;
  static constexpr double kVisibilityFade = 0.15;
  static constexpr double kRingRestScale = 0.72;
  static constexpr double kRingPeakOpacity = 0.86;
  static constexpr double kRingEndScale = 2.2;
  static constexpr double kRingDuration = 0.28;
  static constexpr double kPulseDipScale = 0.82;
  static constexpr double kPulseReboundDelay = 0.07;
  static constexpr KestrinSpring kDipSpring{0.16, 0.55};
  static constexpr KestrinSpring kReboundSpring{0.22, 0.62};

  struct Frame {
    QPointF position;
    double opacity = 0;
    double pulseScale = 1.0;
    double ringScale = kRingRestScale;
    double ringOpacity = 0;
  };

  KestrinCursorOrbPresentation(QPointF position, bool isVisible);

  // The model's changes, at the moment they happen.
  void positionChanged(QPointF position, std::optional<double> easeInOutSeconds, TimePoint now);
  void visibleChanged(bool visible, TimePoint now);
  void pulseTriggerChanged(int trigger, TimePoint now);

  Frame frameAt(TimePoint now) const;
  // True while some animation still changes what frameAt gives.
  bool isAnimating(TimePoint now) const;
  int lastPulseTrigger() const { return lastPulseTrigger_; }

 private:
  static double seconds(TimePoint from, TimePoint to);
  QPointF positionAt(TimePoint now) const;
  double opacityAt(TimePoint now) const;
  KestrinSpring::State pulseAt(TimePoint now) const;
  void playPulse(TimePoint now);

  // The glide: from, to, start and duration (zero: no glide).
  QPointF glideFrom_, glideTo_;
  TimePoint glideStart_{};
  double glideSeconds_ = 0;
  // The fade of visibility.
  double fadeFrom_, fadeTo_;
  std::optional<TimePoint> fadeStart_;
  // The pulse: the core's scale and speed when it began, and when.
  std::optional<TimePoint> pulseStart_;
  KestrinSpring::State pulseOrigin_{1.0, 0};
  int lastPulseTrigger_ = 0;
};

}  // namespace kestrin
