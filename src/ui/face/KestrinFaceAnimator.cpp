/*
 * Drives the face's timed behaviour from a single pending timer. Each start() or expression change
 * while running cancels that timer and begins a fresh run: neutral chains blink waits and blinks,
 * and working chains right and left glances with a blink every second cycle. Each state change
 * animates one of three AnimatedValues (blink, look, openness) from the current time and calls the
 * change listener. frameAt samples all three at a given moment, so the view can draw without
 * holding any of this state.
 */
#include "ui/face/KestrinFaceAnimator.h"

#include <algorithm>

namespace kestrin {

namespace {

using KestrinFaceAnimation::Curve;

// Converts a clock duration to fractional seconds, the unit passed to animateTo as the animation's
// length.
double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

KestrinFaceAnimator::KestrinFaceAnimator(ClockHandle clock, Timings timings) : clock_(clock), timings_(timings) {}

KestrinFaceAnimator::~KestrinFaceAnimator() { cancelPending(); }

KestrinFaceAnimator::TimePoint KestrinFaceAnimator::now() const {
  // Falls back to the steady clock when the handle yields no clock, so frames can still be
  // sampled.
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

void KestrinFaceAnimator::setExpression(KestrinFaceExpression expression) {
  // Ignoring a repeat keeps a running loop from being restarted, which would reset cycle_ and the
  // eyes mid-glance.
  if (expression == expression_) return;
  expression_ = expression;
  // While stopped only the expression is recorded; start() later begins its loop.
  if (running_) runExpressionTask();
  notify();
}

void KestrinFaceAnimator::setAudioLevel(double level) {
  const double o = std::clamp(level, 0.0, 1.0);
  // Compares against the animation's target, not its current value, so a repeated level does not
  // restart the ease.
  if (o == openness_.target()) return;
  openness_.animateTo(o, now(), seconds(timings_.mouthFollow), Curve::easeOut);
  // Only the listening face draws openness, so other faces need no redraw; openness still tracks
  // the level so a switch to listening starts from it.
  if (expression_ == KestrinFaceExpression::listening) notify();
}

void KestrinFaceAnimator::start() {
  // A second start() is ignored rather than restarting the loop from the beginning.
  if (running_) return;
  running_ = true;
  runExpressionTask();
}

void KestrinFaceAnimator::stop() {
  running_ = false;
  cancelPending();
}

// One run of the expression: reset the eyes, then the loop of the expression, if it has one.
void KestrinFaceAnimator::runExpressionTask() {
  // Cancelling first ends the previous expression's chain, whatever step it was waiting on.
  cancelPending();
  cycle_ = 0;
  setBlinking(false);
  // Every run starts from eyes open and looking left; the working cycle then eases right from
  // there.
  setWorkingLook(-kLookOffset);
  // Only neutral and working schedule anything; the other faces end here with no timer held.
  if (expression_ == KestrinFaceExpression::working) workingCycle();
  if (expression_ == KestrinFaceExpression::neutral) blinkLoopWait();
}

void KestrinFaceAnimator::setBlinking(bool blinking) {
  // Only a real change animates and notifies, so calling this with the current state costs
  // nothing.
  if (blinking == isBlinking_) return;
  isBlinking_ = blinking;
  // The eyes close or open over blinkClosed, the same span blinkOnce keeps them shut, so reopening
  // starts just as closing finishes.
  blink_.animateTo(blinking ? 1 : 0, now(), seconds(timings_.blinkClosed), Curve::easeInOut);
  notify();
}

void KestrinFaceAnimator::setWorkingLook(double offset) {
  if (offset == workingLookOffset_) return;
  workingLookOffset_ = offset;
  // The ease spans the whole glance, so the eyes arrive just as workingCycle's next step turns
  // them back.
  look_.animateTo(offset, now(), seconds(timings_.glance), Curve::easeInOut);
  notify();
}

// The next step of the run, after delay. The run holds one timer at a time, so cancelling it
// ends the run wherever it is.
void KestrinFaceAnimator::after(Clock::Duration delay, std::function<void()> step) {
  // Scheduling replaces any pending step, keeping the run to one timer.
  cancelPending();
  pending_ = clock_.schedule(delay, [this, step = std::move(step)] {
    // Cleared before the step runs, so the step's own after() does not try to cancel the timer
    // that is firing now.
    pending_.reset();
    step();
  });
}

void KestrinFaceAnimator::cancelPending() {
  if (pending_) clock_.cancel(*pending_);
  pending_.reset();
}

void KestrinFaceAnimator::blinkOnce(std::function<void()> then) {
  setBlinking(true);
  after(timings_.blinkClosed, [this, then = std::move(then)] {
    setBlinking(false);
    then();
  });
}

void KestrinFaceAnimator::blinkLoopWait() {
  // Wait, blink, wait again: the loop repeats until cancelled, each pass holding one timer.
  after(timings_.blinkInterval, [this] { blinkOnce([this] { blinkLoopWait(); }); });
}

// Right, then left, a blink at the end of every second cycle, and again.
void KestrinFaceAnimator::workingCycle() {
  // One cycle is two glances: ease right and wait one glance, then ease left and wait another.
  setWorkingLook(kLookOffset);
  after(timings_.glance, [this] {
    setWorkingLook(-kLookOffset);
    after(timings_.glance, [this] {
      auto next = [this] {
        ++cycle_;
        workingCycle();
      };
      // cycle_ counts finished cycles, so it is 1 at the end of the second cycle and 3 at the end
      // of the fourth: the blink falls on every second cycle and lengthens it by blinkClosed.
      if (cycle_ % 2 == 1) {
        blinkOnce(next);
      } else {
        next();
      }
    });
  });
}

void KestrinFaceAnimator::notify() {
  if (changed_) changed_();
}

KestrinFaceAnimator::Frame KestrinFaceAnimator::frameAt(TimePoint t) const {
  // Samples each animated value at t; the expression itself switches at once rather than blending.
  return Frame{expression_, blink_.at(t), look_.at(t), openness_.at(t)};
}

bool KestrinFaceAnimator::isAnimating(TimePoint t) const {
  if (blink_.isMoving(t)) return true;
  // The look is drawn only by the working face and openness only by the listening face, so their
  // motion under other faces does not keep frames coming.
  if (expression_ == KestrinFaceExpression::working && look_.isMoving(t)) return true;
  return expression_ == KestrinFaceExpression::listening && openness_.isMoving(t);
}

}  // namespace kestrin
