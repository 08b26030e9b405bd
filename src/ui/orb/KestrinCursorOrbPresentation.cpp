/*
 * Turns the model's changes, each stamped with the moment it happened, into the frame drawn at any
 * later moment, without keeping a timer. Each animation stores only where it started and when: the
 * glide its endpoints and duration, the fade its start and target opacity, the pulse the core's
 * scale and speed when it began. positionAt, opacityAt and pulseAt evaluate these at a given time,
 * frameAt adds the ring, and isAnimating tells the caller whether another frame is needed. Each
 * change restarts its animation from the value drawn at that moment, so nothing jumps.
 */
#include "ui/orb/KestrinCursorOrbPresentation.h"

#include <cmath>

namespace kestrin {

namespace {

double easeInOut(double t) { return KestrinTimingCurve::easeInOut().value(t); }
double easeOut(double t) { return KestrinTimingCurve::easeOut().value(t); }

// After this long the rebound spring has settled to well under a thousandth.
constexpr double kPulseSettle = 0.8;

}  // namespace

KestrinCursorOrbPresentation::KestrinCursorOrbPresentation(QPointF position, bool isVisible)
    : glideFrom_(position), glideTo_(position), fadeFrom_(isVisible ? 1 : 0), fadeTo_(fadeFrom_) {}

double KestrinCursorOrbPresentation::seconds(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

void KestrinCursorOrbPresentation::positionChanged(QPointF position, std::optional<double> easeInOutSeconds, TimePoint now) {
  // A new glide starts from wherever the orb is drawn now.
  glideFrom_ = easeInOutSeconds ? positionAt(now) : position;
  glideTo_ = position;
  glideStart_ = now;
  // Without a duration both ends are the target and the duration is zero, so positionAt returns
  // the target at once.
  glideSeconds_ = easeInOutSeconds.value_or(0);
}

void KestrinCursorOrbPresentation::visibleChanged(bool visible, TimePoint now) {
  // Starting from the drawn opacity lets a fade reverse midway without first jumping to 0 or 1.
  fadeFrom_ = opacityAt(now);
  fadeTo_ = visible ? 1 : 0;
  fadeStart_ = now;
}

void KestrinCursorOrbPresentation::pulseTriggerChanged(int trigger, TimePoint now) {
  // A repeated counter value is ignored, so only a changed value starts a pulse.
  if (trigger == lastPulseTrigger_) return;
  lastPulseTrigger_ = trigger;
  playPulse(now);
}

void KestrinCursorOrbPresentation::playPulse(TimePoint now) {
  // The ring jumps back to just inside the core; the core dips from wherever it is, keeping its speed.
  pulseOrigin_ = pulseAt(now);
  pulseStart_ = now;
}

QPointF KestrinCursorOrbPresentation::positionAt(TimePoint now) const {
  if (glideSeconds_ <= 0) return glideTo_;
  const double t = seconds(glideStart_, now) / glideSeconds_;
  if (t >= 1) return glideTo_;
  if (t <= 0) return glideFrom_;
  return glideFrom_ + (glideTo_ - glideFrom_) * easeInOut(t);
}

double KestrinCursorOrbPresentation::opacityAt(TimePoint now) const {
  // Before any change of visibility the opacity is the constructor's 0 or 1.
  if (!fadeStart_) return fadeTo_;
  const double t = seconds(*fadeStart_, now) / kVisibilityFade;
  if (t >= 1) return fadeTo_;
  return fadeFrom_ + (fadeTo_ - fadeFrom_) * easeInOut(t);
}

KestrinSpring::State KestrinCursorOrbPresentation::pulseAt(TimePoint now) const {
  if (!pulseStart_) return {1.0, 0};
  const double t = seconds(*pulseStart_, now);
  // Before kPulseReboundDelay the core follows the dip spring, run from pulseOrigin_ with
  // kPulseDipScale.
  if (t < kPulseReboundDelay) return kDipSpring.at(pulseOrigin_.value, pulseOrigin_.velocity, kPulseDipScale, t);
  // The rebound takes over from the dip as it stands when it starts.
  const KestrinSpring::State handover =
      kDipSpring.at(pulseOrigin_.value, pulseOrigin_.velocity, kPulseDipScale, kPulseReboundDelay);
  // After 0.07 + 0.8 = 0.87 s the core rests at scale 1 with no speed, the same moment isAnimating
  // treats as the end.
  if (t >= kPulseReboundDelay + kPulseSettle) return {1.0, 0};
  return kReboundSpring.at(handover.value, handover.velocity, 1.0, t - kPulseReboundDelay);
}

KestrinCursorOrbPresentation::Frame KestrinCursorOrbPresentation::frameAt(TimePoint now) const {
  Frame f;
  f.position = positionAt(now);
  f.opacity = opacityAt(now);
  f.pulseScale = pulseAt(now).value;
  if (pulseStart_) {
    // The ring runs on its own 0.28 s from the pulse start; at 0.14 s t is 0.5. Afterwards it
    // stays at its end scale with zero opacity.
    const double t = seconds(*pulseStart_, now) / kRingDuration;
    if (t < 1) {
      const double p = easeOut(t);
      f.ringScale = kRingRestScale + (kRingEndScale - kRingRestScale) * p;
      f.ringOpacity = kRingPeakOpacity * (1 - p);
    } else {
      f.ringScale = kRingEndScale;
      f.ringOpacity = 0;
    }
  }
  return f;
}

bool KestrinCursorOrbPresentation::isAnimating(TimePoint now) const {
  // These limits match the cut-offs in positionAt, opacityAt and pulseAt, so once this is false
  // frameAt returns the same frame until the next change.
  if (glideSeconds_ > 0 && seconds(glideStart_, now) < glideSeconds_) return true;
  if (fadeStart_ && seconds(*fadeStart_, now) < kVisibilityFade) return true;
  if (pulseStart_ && seconds(*pulseStart_, now) < kPulseReboundDelay + kPulseSettle) return true;
  return false;
}

}  // namespace kestrin
