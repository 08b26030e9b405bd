#pragma once
// Time for everything that waits: the real clock runs Qt timers on the main thread; tests inject
// a ManualClock and move time by hand, so durations of seconds run in microseconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrin {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimerId = std::uint64_t;

  Clock() = default;
  // A clock is one object: its handles follow that object's life, never a copy's.
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Runs fn once on the main thread after delay. Returns an id for cancel().
  virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
  // Cancelling an id that already fired or was cancelled does nothing.
  virtual void cancel(TimerId id) = 0;

  // The process-wide real clock (Qt timers; use from the main thread).
  static Clock& system();

 private:
  friend class ClockHandle;
  // Handles watch this token; it expires with the clock.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace kestrin
