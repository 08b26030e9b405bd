#pragma once
// The small timing toolkit of the face and the island's indicators: the ease-in-out and ease-out
// curves (cubic beziers) and a value that moves from where it is to a target over a duration.
// Pure: time comes in as an argument.

#include <chrono>

namespace kestrin::KestrinFaceAnimation {

using TimePoint = std::chrono::steady_clock::time_point;

// The cubic bezier from (0,0) to (1,1) through (x1,y1) and (x2,y2), at progress t in [0,1].
double cubicBezier(double x1, double y1, double x2, double y2, double t);
inline double easeInOut(double t) { return cubicBezier(0.42, 0, 0.58, 1, t); }
inline double easeOut(double t) { return cubicBezier(0, 0, 0.58, 1, t); }

enum class Curve { easeInOut, easeOut };

// Seconds from a to b (negative when b is earlier).
double secondsBetween(TimePoint a, TimePoint b);

// A value that glides to each new target from wherever it is drawn at that moment.
class AnimatedValue {
 public:
  explicit AnimatedValue(double value = 0) : from_(value), to_(value) {}

  // Starts a move to target at now, taking seconds along curve (0 seconds: jumps).
  void animateTo(double target, TimePoint now, double seconds, Curve curve);
  // Jumps to value at once.
  void jumpTo(double value);

  double at(TimePoint now) const;
  double target() const { return to_; }
  // True while the value still changes after now.
  bool isMoving(TimePoint now) const;

 private:
  double from_;
  double to_;
  TimePoint start_{};
  double seconds_ = 0;
  Curve curve_ = Curve::easeInOut;
};

}  // namespace kestrin::KestrinFaceAnimation
