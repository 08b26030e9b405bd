#include "ui/style/KestrinAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrin {

namespace {

double bezier(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double bezierSlope(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

// The curve parameter s at which x(s) = x.
double solveX(const KestrinTimingCurve& c, double x) {
  x = std::clamp(x, 0.0, 1.0);
  double s = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(c.x1, c.x2, s) - x;
    if (std::abs(error) < 1e-9) return s;
    const double slope = bezierSlope(c.x1, c.x2, s);
    if (std::abs(slope) < 1e-6) break;
    s = std::clamp(s - error / slope, 0.0, 1.0);
  }
  // Bisection where Newton's steps stall on a flat stretch; x(s) rises monotonically.
  double lo = 0, hi = 1;
  s = x;
  for (int i = 0; i < 60; ++i) {
    const double v = bezier(c.x1, c.x2, s);
    if (std::abs(v - x) < 1e-9) break;
    (v < x ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return s;
}

double seconds(KestrinAnimationDriver::TimePoint from, KestrinAnimationDriver::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

double KestrinTimingCurve::value(double progress) const {
  if (progress <= 0) return 0;
  if (progress >= 1) return 1;
  return bezier(y1, y2, solveX(*this, progress));
}

double KestrinTimingCurve::slope(double progress) const {
  const double s = solveX(*this, std::clamp(progress, 0.0, 1.0));
  const double dx = bezierSlope(x1, x2, s);
  const double dy = bezierSlope(y1, y2, s);
  if (std::abs(dx) < 1e-9) return dy >= 0 ? 1e9 : -1e9;
  return dy / dx;
}

KestrinSpring::State KestrinSpring::at(double from, double velocity, double target, double t) const {
  const double omega = 2 * std::numbers::pi / std::max(response, 1e-6);
  const double zeta = std::max(dampingFraction, 0.0);
  const double d0 = from - target;
  if (zeta < 1) {
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * t);
    const double c = std::cos(wd * t), s = std::sin(wd * t);
    const double b = (velocity + zeta * omega * d0) / wd;
    const double displacement = decay * (d0 * c + b * s);
    const double speed = decay * ((-zeta * omega) * (d0 * c + b * s) + (-d0 * wd * s + b * wd * c));
    return {target + displacement, speed};
  }
  if (zeta == 1) {
    const double decay = std::exp(-omega * t);
    const double b = velocity + omega * d0;
    return {target + decay * (d0 + b * t), decay * (b - omega * (d0 + b * t))};
  }
  // Overdamped: two real decay rates.
  const double root = omega * std::sqrt(zeta * zeta - 1);
  const double r1 = -zeta * omega + root, r2 = -zeta * omega - root;
  const double c2 = (velocity - r1 * d0) / (r2 - r1);
  const double c1 = d0 - c2;
  const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
  return {target + c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
}

// --- driver ---------------------------------------------------------------------------------

KestrinAnimationDriver::~KestrinAnimationDriver() = default;

void KestrinAnimationDriver::startMoving(KestrinAnimatedValue* value) {
  const bool first = moving_.empty();
  moving_.insert(value);
  if (first && !delivering_) framesWanted();
}

void KestrinAnimationDriver::stopMoving(KestrinAnimatedValue* value) { moving_.erase(value); }

void KestrinAnimationDriver::deliverFrame() {
  delivering_ = true;
  const TimePoint t = now();
  // A value's onChange may start, stop or destroy other values: tick a copy, skipping any that
  // left the set on the way.
  const std::vector<KestrinAnimatedValue*> values(moving_.begin(), moving_.end());
  for (KestrinAnimatedValue* v : values) {
    if (!moving_.contains(v)) continue;
    if (!v->tick(t)) moving_.erase(v);
  }
  delivering_ = false;
  if (!moving_.empty()) framesWanted();
}

KestrinClockAnimationDriver::KestrinClockAnimationDriver(ClockHandle clock, Clock::Duration frameInterval)
    : clock_(std::move(clock)), interval_(std::max(frameInterval, Clock::Duration(1))) {}

KestrinClockAnimationDriver::~KestrinClockAnimationDriver() {
  if (timer_) clock_.cancel(*timer_);
}

KestrinAnimationDriver::TimePoint KestrinClockAnimationDriver::now() const {
  Clock* c = clock_.get();
  return c ? c->now() : TimePoint{};
}

void KestrinClockAnimationDriver::framesWanted() {
  if (timer_) return;
  const TimePoint t = now();
  // Frames keep a steady beat: the next is due one interval after the one being delivered, not
  // after the work the last one caused, so that work does not stretch the gap between frames. A
  // frame that is already late comes at once. A motion that starts from rest gets its first frame
  // as soon as the work that started it is done, and its beat from there: a full interval after
  // that work (building a panel, resizing the window) the frame would come late, a whole
  // interval after whatever that work had already painted.
  TimePoint due = inFrame_ ? frameDue_ + interval_ : t;
  if (due < t) due = t;
  nextDue_ = due;
  timer_ = clock_.schedule(std::chrono::duration_cast<Clock::Duration>(due - t), [this] { frame(); });
}

void KestrinClockAnimationDriver::frame() {
  timer_.reset();
  frameDue_ = nextDue_;
  inFrame_ = true;
  deliverFrame();
  inFrame_ = false;
}

void KestrinManualAnimationDriver::advance(std::chrono::duration<double> d) {
  const auto end = now_ + std::chrono::duration_cast<Clock::TimePoint::duration>(d);
  while (now_ < end) {
    now_ = std::min(end, now_ + std::chrono::duration_cast<Clock::TimePoint::duration>(interval_));
    ++frames_;
    deliverFrame();
  }
}

bool KestrinManualAnimationDriver::settle(std::chrono::duration<double> limit) {
  const auto end = now_ + std::chrono::duration_cast<Clock::TimePoint::duration>(limit);
  while (hasMovingValues() && now_ < end) advance(interval_);
  return !hasMovingValues();
}

// --- value ----------------------------------------------------------------------------------

KestrinAnimatedValue::KestrinAnimatedValue(KestrinAnimationDriver& driver, double initial)
    : driver_(driver), value_(initial), target_(initial) {}

KestrinAnimatedValue::~KestrinAnimatedValue() { driver_.stopMoving(this); }

void KestrinAnimatedValue::set(double value) {
  animation_.reset();
  driver_.stopMoving(this);
  value_ = value;
  target_ = value;
  velocity_ = 0;
  if (onChange_) onChange_(value_);
}

void KestrinAnimatedValue::catchUp() {
  if (!animation_) return;
  if (!tick(driver_.now())) driver_.stopMoving(this);
}

void KestrinAnimatedValue::animateTo(double target, const KestrinAnimation& animation) {
  // Bring the value to this moment first, so the new motion starts where the old one is.
  catchUp();
  if (!animation_ && value_ == target) return;
  if (const auto* curve = std::get_if<KestrinCurveAnimation>(&animation); curve && curve->duration.count() <= 0) {
    set(target);
    return;
  }
  from_ = value_;
  fromVelocity_ = velocity_;
  target_ = target;
  start_ = driver_.now();
  animation_ = animation;
  driver_.startMoving(this);
}

bool KestrinAnimatedValue::tick(KestrinAnimationDriver::TimePoint t) {
  if (!animation_) return false;
  const double elapsed = std::max(0.0, seconds(start_, t));
  bool done = false;
  if (const auto* spring = std::get_if<KestrinSpring>(&*animation_)) {
    const KestrinSpring::State s = spring->at(from_, fromVelocity_, target_, elapsed);
    value_ = s.value;
    velocity_ = s.velocity;
    // At rest when within a thousandth of the distance travelled (at least of one unit) and
    // nearly still; a spring never quite arrives on its own.
    const double scale = std::max({std::abs(from_ - target_), std::abs(fromVelocity_) * spring->response, 1e-3});
    const bool still = std::abs(value_ - target_) < 1e-3 * scale && std::abs(velocity_) < 1e-2 * scale / spring->response;
    done = still || elapsed > 30 * std::max(spring->response, 0.01);
  } else {
    const auto& c = std::get<KestrinCurveAnimation>(*animation_);
    const double duration = c.duration.count();
    const double p = elapsed / duration;
    const double span = target_ - from_;
    if (!c.repeatForever && p >= 1) {
      done = true;
    } else {
      const double cycle = std::floor(p);
      const double phase = p - cycle;
      const bool backwards = c.autoreverses && static_cast<long long>(cycle) % 2 == 1;
      const double progress = backwards ? 1 - phase : phase;
      value_ = from_ + span * c.curve.value(progress);
      velocity_ = span * c.curve.slope(progress) / duration * (backwards ? -1 : 1);
    }
  }
  if (done) {
    value_ = target_;
    velocity_ = 0;
    animation_.reset();
  }
  if (onChange_) onChange_(value_);
  return !done;
}

}  // namespace kestrin
