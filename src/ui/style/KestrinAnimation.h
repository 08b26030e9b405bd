#pragma once
// The animation kit of the views: timing curves (cubic beziers), damped springs, values that move
// by them, and the driver that gives those values their frames.
//
// A value asked to move while it is already moving starts from where it is: a spring keeps the
// velocity it had, so a change of target mid-flight bends the motion instead of jerking it. The
// driver is handed in: the app uses frames from a Clock (Qt timers at about 60 per second);
// tests use the manual driver and step time by hand, so a 1.1 s fade runs in microseconds.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "support/Clock.h"
#include "support/ClockHandle.h"

namespace kestrin {

// The cubic bezier from (0,0) to (1,1) through (x1,y1) and (x2,y2): progress in, eased progress
// out, both in [0,1] at the ends (a curve may overshoot in between).
struct KestrinTimingCurve {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

  double value(double progress) const;
  // d(value)/d(progress) at progress.
  double slope(double progress) const;

  static KestrinTimingCurve linear() { return {0, 0, 1, 1}; }
  static KestrinTimingCurve easeIn() { return {0.42, 0, 1, 1}; }
  static KestrinTimingCurve easeOut() { return {0, 0, 0.58, 1}; }
  static KestrinTimingCurve easeInOut() { return {0.42, 0, 0.58, 1}; }
  bool operator==(const KestrinTimingCurve&) const = default;
};

// A unit-mass spring given by its response (the period of the undamped oscillation, seconds) and
// its damping fraction (below 1 it overshoots, 1 is critically damped, above 1 creeps).
struct KestrinSpring {
  double response = 0.5;
  double dampingFraction = 0.825;

  struct State {
    double value = 0;
    double velocity = 0;
  };
  // Where a value that starts at `from` moving with `velocity` (units per second) is, and how fast
  // it moves, `seconds` later on its way to `target`.
  State at(double from, double velocity, double target, double seconds) const;
  bool operator==(const KestrinSpring&) const = default;
};

// A timed animation along a curve. With repeatForever the value runs from start to target again
// and again; with autoreverses as well, it runs back from target to start in between.
struct KestrinCurveAnimation {
  KestrinTimingCurve curve;
  std::chrono::duration<double> duration{0.25};
  bool repeatForever = false;
  bool autoreverses = false;
  bool operator==(const KestrinCurveAnimation&) const = default;
};

using KestrinAnimation = std::variant<KestrinSpring, KestrinCurveAnimation>;

// The animations the views name.
namespace KestrinAnimations {
inline KestrinAnimation spring(double response, double dampingFraction) {
  return KestrinSpring{response, dampingFraction};
}
inline KestrinAnimation easeInOut(double seconds) {
  return KestrinCurveAnimation{KestrinTimingCurve::easeInOut(), std::chrono::duration<double>(seconds)};
}
inline KestrinAnimation easeIn(double seconds) {
  return KestrinCurveAnimation{KestrinTimingCurve::easeIn(), std::chrono::duration<double>(seconds)};
}
inline KestrinAnimation easeOut(double seconds) {
  return KestrinCurveAnimation{KestrinTimingCurve::easeOut(), std::chrono::duration<double>(seconds)};
}
inline KestrinAnimation linear(double seconds) {
  return KestrinCurveAnimation{KestrinTimingCurve::linear(), std::chrono::duration<double>(seconds)};
}
// The island's springs: a change of expansion, of activity, of the head's side, of hovering;
// and the listening overlay following the pointer.
inline KestrinAnimation expansionSpring() { return spring(0.25, 0.85); }
inline KestrinAnimation activitySpring() { return spring(0.22, 0.85); }
inline KestrinAnimation headSideSpring() { return spring(0.2, 0.85); }
inline KestrinAnimation hoverSpring() { return spring(0.18, 0.85); }
inline KestrinAnimation pointerFollowSpring() { return spring(0.2, 0.6); }
inline KestrinAnimation repeatingAutoreversed(KestrinAnimation base) {
  if (auto* c = std::get_if<KestrinCurveAnimation>(&base)) {
    c->repeatForever = true;
    c->autoreverses = true;
  }
  return base;
}
}  // namespace KestrinAnimations

class KestrinAnimatedValue;

// Gives animated values their frames. While at least one value moves, the driver calls every
// moving value once per frame with the frame's time; with none moving it asks for no frames.
class KestrinAnimationDriver {
 public:
  using TimePoint = Clock::TimePoint;

  virtual ~KestrinAnimationDriver();
  virtual TimePoint now() const = 0;

 protected:
  KestrinAnimationDriver() = default;
  // Ticks every moving value at now(). Values that stop are let go.
  void deliverFrame();
  bool hasMovingValues() const { return !moving_.empty(); }
  // Called when the first value starts moving; frames must follow until none moves.
  virtual void framesWanted() = 0;

 private:
  friend class KestrinAnimatedValue;
  void startMoving(KestrinAnimatedValue* value);
  void stopMoving(KestrinAnimatedValue* value);

  std::set<KestrinAnimatedValue*> moving_;
  bool delivering_ = false;
};

// Frames from a Clock: Qt timers on the main thread for the app (Clock::system()), a ManualClock
// where a test wants time and frames from one source.
class KestrinClockAnimationDriver final : public KestrinAnimationDriver {
 public:
  explicit KestrinClockAnimationDriver(ClockHandle clock, Clock::Duration frameInterval = std::chrono::milliseconds(16));
  ~KestrinClockAnimationDriver() override;
  TimePoint now() const override;

 private:
  void framesWanted() override;
  void frame();

  ClockHandle clock_;
  Clock::Duration interval_;
  std::optional<Clock::TimerId> timer_;
  TimePoint nextDue_{};   // when the scheduled frame is due
  TimePoint frameDue_{};  // when the frame being delivered was due
  bool inFrame_ = false;
};

// Frames only when told: advance() moves time on in frame steps and ticks at each.
class KestrinManualAnimationDriver final : public KestrinAnimationDriver {
 public:
  explicit KestrinManualAnimationDriver(Clock::Duration frameInterval = std::chrono::milliseconds(16))
      : interval_(frameInterval) {}
  TimePoint now() const override { return now_; }

  // Moves time forward by `d`, one frame at each frame interval and one at the end.
  void advance(std::chrono::duration<double> d);
  // Advances frame by frame until nothing moves or `limit` has passed; true when all settled.
  bool settle(std::chrono::duration<double> limit = std::chrono::seconds(10));
  // The number of frames delivered so far.
  int frames() const { return frames_; }

 private:
  void framesWanted() override {}

  Clock::Duration interval_;
  TimePoint now_{};
  int frames_ = 0;
};

// One number that moves by an animation. Set it at once or animate it to a target; read value()
// at any time; onChange runs on each frame it moves and when it is set.
class KestrinAnimatedValue {
 public:
  KestrinAnimatedValue(KestrinAnimationDriver& driver, double initial = 0);
  ~KestrinAnimatedValue();
  KestrinAnimatedValue(const KestrinAnimatedValue&) = delete;
  KestrinAnimatedValue& operator=(const KestrinAnimatedValue&) = delete;

  double value() const { return value_; }
  // Units per second at the last frame (0 when at rest).
  double velocity() const { return velocity_; }
  // Where the value is heading (its value when at rest).
  double target() const { return target_; }
  bool isAnimating() const { return animation_.has_value(); }

  // Jumps to `value`, ending any animation.
  void set(double value);
  // Moves to `target` by `animation`, starting from the current value (and, for a spring, the
  // current velocity). Asking for the target it already rests at does nothing.
  void animateTo(double target, const KestrinAnimation& animation);

  void setOnChange(std::function<void(double)> onChange) { onChange_ = std::move(onChange); }

 private:
  friend class KestrinAnimationDriver;
  // Brings value and velocity to time t; returns false once the animation is over.
  bool tick(KestrinAnimationDriver::TimePoint t);
  void catchUp();

  KestrinAnimationDriver& driver_;
  double value_;
  double velocity_ = 0;
  double target_;
  // The animation in flight: where it began, how fast, and when.
  std::optional<KestrinAnimation> animation_;
  double from_ = 0;
  double fromVelocity_ = 0;
  KestrinAnimationDriver::TimePoint start_{};
  std::function<void(double)> onChange_;
};

}  // namespace kestrin
