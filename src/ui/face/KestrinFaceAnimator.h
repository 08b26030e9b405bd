#pragma once
// The face's life over time: the blink every few seconds while neutral, the glance left and right
// (with a blink every second cycle) while working, and the listening mouth that follows the
// microphone. One run per expression: a change of expression cancels the running loop and starts
// the new expression's afresh; faces that do not move start no timer at all.
// Time comes from the clock; what is drawn at a moment is frameAt(now).

#include <functional>
#include <optional>

#include "support/ClockHandle.h"
#include "ui/face/KestrinFaceAnimation.h"
#include "ui/face/KestrinFaceExpression.h"

namespace kestrin {

// The durations of the face's loops, with the product's values.
struct KestrinFaceTimings {
  // The wait between blinks of the neutral face.
  Clock::Duration blinkInterval{4000};
  // How long the eyes stay shut, which is also how long they take to close and to open.
  Clock::Duration blinkClosed{120};
  // One glance of the working face, to one side; the eyes ease over the whole of it.
  Clock::Duration glance{1150};
  // How long the listening mouth takes to follow a new level.
  Clock::Duration mouthFollow{80};
};

class KestrinFaceAnimator {
 public:
  using TimePoint = KestrinFaceAnimation::TimePoint;

  using Timings = KestrinFaceTimings;

  // The glance's reach to each side, in points; the working face starts looking left.
  static constexpr double kLookOffset = 2.6;

  struct Frame {
    KestrinFaceExpression expression = KestrinFaceExpression::neutral;
    // 0: eyes open, 1: shut (a blink in between).
    double blink = 0;
    // The working face's horizontal look, in points.
    double lookOffset = -kLookOffset;
    // The listening mouth's openness, 0...1.
    double openness = 0;
  };

  explicit KestrinFaceAnimator(ClockHandle clock, Timings timings = Timings{});
  ~KestrinFaceAnimator();
  KestrinFaceAnimator(const KestrinFaceAnimator&) = delete;
  KestrinFaceAnimator& operator=(const KestrinFaceAnimator&) = delete;

  // Called whenever what is drawn starts to change; the view then draws frames while isAnimating.
  void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

  KestrinFaceExpression expression() const { return expression_; }
  // A new expression cancels the running loop and, while running, starts the new one.
  void setExpression(KestrinFaceExpression expression);
  // The microphone level; below 0 counts as 0 and above 1 as 1.
  void setAudioLevel(double level);

  // Starts the expression's loop (the face came on screen); stop() cancels it (it left).
  void start();
  void stop();
  bool isRunning() const { return running_; }

  bool isBlinking() const { return isBlinking_; }
  double workingLookOffset() const { return workingLookOffset_; }
  // Completed working cycles of the current run.
  int workingCycles() const { return cycle_; }

  Frame frameAt(TimePoint now) const;
  // True while what is drawn still changes after now.
  bool isAnimating(TimePoint now) const;
  TimePoint now() const;

 private:
  void runExpressionTask();
  void setBlinking(bool blinking);
  void setWorkingLook(double offset);
  void after(Clock::Duration delay, std::function<void()> step);
  void cancelPending();
  void blinkOnce(std::function<void()> then);
  void blinkLoopWait();
  void workingCycle();
  void notify();

  ClockHandle clock_;
  Timings timings_;
  std::function<void()> changed_;
  KestrinFaceExpression expression_ = KestrinFaceExpression::neutral;
  bool running_ = false;
  bool isBlinking_ = false;
  double workingLookOffset_ = -kLookOffset;
  int cycle_ = 0;
  KestrinFaceAnimation::AnimatedValue blink_{0};
  KestrinFaceAnimation::AnimatedValue look_{-kLookOffset};
  KestrinFaceAnimation::AnimatedValue openness_{0};
  std::optional<Clock::TimerId> pending_;
};

}  // namespace kestrin
