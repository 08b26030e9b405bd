/*
 * Timing helpers with no clock of their own. An AnimatedValue stores a start value, a target, a
 * start time and a duration, and at() interpolates them for whatever time it is given, so callers
 * choose when to sample.
 */
#include "ui/face/KestrinFaceAnimation.h"

#include <algorithm>
#include <cmath>

namespace kestrin::KestrinFaceAnimation {

namespace {

double bezier(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

}  // namespace

double cubicBezier(double x1, double y1, double x2, double y2, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // x(s) rises monotonically for control points inside [0,1]: bisect for the s that gives t.
  double lo = 0, hi = 1, s = t;
  // 48 halvings take s far below the 1e-9 tolerance; the loop stops early once x(s) is that close
  // to t.
  for (int i = 0; i < 48; ++i) {
    const double x = bezier(x1, x2, s);
    if (std::abs(x - t) < 1e-9) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return bezier(y1, y2, s);
}

double secondsBetween(TimePoint a, TimePoint b) { return std::chrono::duration<double>(b - a).count(); }

void AnimatedValue::animateTo(double target, TimePoint now, double seconds, Curve curve) {
  // Starting from the value drawn at now, not the old target, means a retarget in mid-move has no
  // jump.
  from_ = at(now);
  to_ = target;
  start_ = now;
  seconds_ = seconds;
  curve_ = curve;
}

void AnimatedValue::jumpTo(double value) {
  from_ = to_ = value;
  seconds_ = 0;
}

double AnimatedValue::at(TimePoint now) const {
  if (seconds_ <= 0) return to_;
  const double t = secondsBetween(start_, now) / seconds_;
  if (t <= 0) return from_;
  if (t >= 1) return to_;
  const double eased = curve_ == Curve::easeOut ? easeOut(t) : easeInOut(t);
  return from_ + (to_ - from_) * eased;
}

bool AnimatedValue::isMoving(TimePoint now) const {
  return seconds_ > 0 && from_ != to_ && secondsBetween(start_, now) < seconds_;
}

}  // namespace kestrin::KestrinFaceAnimation
