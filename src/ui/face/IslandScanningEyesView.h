#pragma once
// Two small white dots in the island's tray that glance right and left while a request is worked
// on: each glance eases over 0.55 s, and a new one starts every 0.65 s. Each time the view comes
// on screen its eyes start again from the left.

#include <QWidget>
#include <optional>

#include "ui/face/KestrinFaceAnimation.h"
#include "ui/face/KestrinFrameTicker.h"

namespace kestrin {

// The scanning eyes' durations, with the product's values.
struct IslandScanningEyesTimings {
  Clock::Duration glance{550};
  // From the start of one glance to the start of the next.
  Clock::Duration hold{650};
};

class IslandScanningEyesView final : public QWidget {
 public:
  using TimePoint = KestrinFaceAnimation::TimePoint;

  using Timings = IslandScanningEyesTimings;
  static constexpr double kLookOffset = 3;
  static constexpr double kEyeSize = 7;
  static constexpr double kEyeSpacing = 14;

  explicit IslandScanningEyesView(ClockHandle clock, QWidget* parent = nullptr, Timings timings = Timings{});
  ~IslandScanningEyesView() override;

  // The eyes' own opacity (the tray shows them at 0.55 while an approval waits).
  void setEyesOpacity(double opacity);
  double lookOffsetAt(TimePoint date) const { return look_.at(date); }
  double lookOffset() const { return look_.at(now()); }
  // True while the glance loop runs (the view is on screen).
  bool isScanning() const { return scanning_; }
  const KestrinFrameTicker& ticker() const { return ticker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TimePoint now() const;
  void glance(double to);

  ClockHandle clock_;
  Timings timings_;
  double opacity_ = 1;
  bool scanning_ = false;
  KestrinFaceAnimation::AnimatedValue look_{-kLookOffset};
  std::optional<Clock::TimerId> pending_;
  KestrinFrameTicker ticker_;
};

}  // namespace kestrin
