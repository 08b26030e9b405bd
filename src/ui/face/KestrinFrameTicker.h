#pragma once
// Redraws a view frame by frame while something in it moves, and not at all otherwise: each
// frame asks whether anything still moves and schedules the next one only then. A still face or
// a hidden indicator therefore holds no timer.

#include <functional>
#include <optional>

#include "support/ClockHandle.h"

namespace kestrin {

class KestrinFrameTicker {
 public:
  // About 60 frames a second.
  static constexpr Clock::Duration kFrameInterval{16};

  KestrinFrameTicker(ClockHandle clock, std::function<bool()> stillMoving, std::function<void()> drawFrame,
                     Clock::Duration interval = kFrameInterval);
  ~KestrinFrameTicker();
  KestrinFrameTicker(const KestrinFrameTicker&) = delete;
  KestrinFrameTicker& operator=(const KestrinFrameTicker&) = delete;

  // Draws a frame now and keeps drawing while stillMoving() says so.
  void kick();
  // Drops the next frame.
  void stop();
  bool isTicking() const { return pending_.has_value(); }
  // Frames drawn so far.
  int framesDrawn() const { return frames_; }

 private:
  // Draws a frame and schedules the next while something moves; `due` is when this frame was due
  // (nothing for a frame asked for now).
  void drawAndScheduleFrom(std::optional<Clock::TimePoint> due);

  ClockHandle clock_;
  std::function<bool()> stillMoving_;
  std::function<void()> drawFrame_;
  Clock::Duration interval_;
  std::optional<Clock::TimerId> pending_;
  int frames_ = 0;
};

}  // namespace kestrin
