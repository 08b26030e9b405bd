#pragma once
// Makes the eyes of the island's head blink at random moments: after a wait drawn uniformly from
// 3.2 to 6.0 s the eyes squash to 0.12 of their height for 0.11 s (each change easing over 0.09 s),
// then the next wait is drawn. It runs while the target widget is shown; the target draws the eyes
// through transform(), which squashes them about their centre, and is redrawn while they move.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTransform>
#include <functional>
#include <optional>

#include "ui/face/KestrinFaceAnimation.h"
#include "ui/face/KestrinFrameTicker.h"

class QWidget;

namespace kestrin {

// The head blink's waits and durations, with the product's values.
struct IslandBlinkTimings {
  double minimumWait = 3.2;
  double maximumWait = 6.0;
  Clock::Duration closed{110};
  Clock::Duration squash{90};
};

class IslandBlink final : public QObject {
 public:
  using TimePoint = KestrinFaceAnimation::TimePoint;
  // Draws a number from the closed range [low, high].
  using Random = std::function<double(double low, double high)>;

  using Timings = IslandBlinkTimings;
  static constexpr double kClosedHeightFactor = 0.12;

  // random defaults to a uniform draw from the system's random source.
  IslandBlink(QWidget* target, ClockHandle clock, Random random = {}, Timings timings = Timings{});
  ~IslandBlink() override;

  static Random uniformRandom();

  bool isBlinking() const { return isBlinking_; }
  bool isRunning() const { return running_; }
  // The eyes' height factor at a moment: 1 open, 0.12 shut.
  double heightFactorAt(TimePoint date) const { return factor_.at(date); }
  // The squash about the centre of `eyes` at this moment, for the target to draw with.
  QTransform transform(const QRectF& eyes) const;
  const KestrinFrameTicker& ticker() const { return ticker_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TimePoint now() const;
  void begin();
  void end();
  void waitForNextBlink();
  void setBlinking(bool blinking);

  QPointer<QWidget> target_;
  ClockHandle clock_;
  Random random_;
  Timings timings_;
  bool running_ = false;
  bool isBlinking_ = false;
  KestrinFaceAnimation::AnimatedValue factor_{1};
  std::optional<Clock::TimerId> pending_;
  KestrinFrameTicker ticker_;
};

}  // namespace kestrin
