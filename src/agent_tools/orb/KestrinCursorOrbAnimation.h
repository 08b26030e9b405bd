#pragma once
// The timing curves the orb moves by: cubic-bezier easings and a damped spring, as pure functions
// of elapsed seconds.

namespace kestrin::KestrinCursorOrbAnimation {

// The cubic bezier from (0,0) to (1,1) through (x1,y1) and (x2,y2), at progress t in [0,1].
double cubicBezier(double x1, double y1, double x2, double y2, double t);
inline double easeInOut(double t) { return cubicBezier(0.42, 0, 0.58, 1, t); }
inline double easeOut(double t) { return cubicBezier(0, 0, 0.58, 1, t); }
inline double easeIn(double t) { return cubicBezier(0.42, 0, 1, 1, t); }

// A unit-mass spring set by its response (the period of the undamped oscillation, in seconds) and
// its damping fraction (1: critically damped).
struct Spring {
  double response;
  double dampingFraction;

  struct State {
    double value;
    double velocity;
  };
  // Where a value that starts at `from` with `velocity` is after `seconds` on its way to target.
  State at(double from, double velocity, double target, double seconds) const;
};

}  // namespace kestrin::KestrinCursorOrbAnimation
