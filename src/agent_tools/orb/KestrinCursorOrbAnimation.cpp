/*
 * Evaluates the orb's easing curves and its spring as closed-form functions of time. cubicBezier
 * finds the curve parameter whose x equals the given progress, by Newton steps with a bisection
 * fallback, then returns that parameter's y. Spring::at uses the exact solution of a damped
 * oscillator.
 */
#include "agent_tools/orb/KestrinCursorOrbAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin::KestrinCursorOrbAnimation {

namespace {

// One coordinate of a cubic bezier whose end points are 0 and 1, at parameter s.
double bezier(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

// The derivative of bezier with respect to s.
double bezierSlope(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

}  // namespace

double cubicBezier(double x1, double y1, double x2, double y2, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Find s with x(s) = t: Newton steps, and bisection where the slope is too flat for them.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, s) - t;
    if (std::abs(error) < 1e-7) return bezier(y1, y2, s);
    const double slope = bezierSlope(x1, x2, s);
    if (std::abs(slope) < 1e-6) break;
    s = std::clamp(s - error / slope, 0.0, 1.0);
  }
  // Bisection restarts from s = t and relies on x rising with s.
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 40; ++i) {
    const double x = bezier(x1, x2, s);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return bezier(y1, y2, s);
}

Spring::State Spring::at(double from, double velocity, double target, double t) const {
  // For example, a response of 0.5 s gives omega of about 12.57 rad/s.
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  const double d0 = from - target;
  if (zeta < 1) {
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * t);
    const double c = std::cos(wd * t), s = std::sin(wd * t);
    const double displacement = decay * (d0 * c + (velocity + zeta * omega * d0) / wd * s);
    const double speed = decay * (velocity * c - (zeta * omega * velocity + omega * omega * d0) / wd * s);
    return {target + displacement, speed};
  }
  // Critically damped (the orb uses no overdamped spring).
  const double decay = std::exp(-omega * t);
  const double b = velocity + omega * d0;
  // b makes the starting velocity come out right: at t = 0 the velocity is b - omega·d0, which
  // equals velocity.
  return {target + decay * (d0 + b * t), decay * (b - omega * (d0 + b * t))};
}

}  // namespace kestrin::KestrinCursorOrbAnimation
