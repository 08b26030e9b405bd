#pragma once
// How a coroutine holds a clock: a value that may outlive the clock it names. Once that clock is
// gone, schedule() starts nothing and cancel() does nothing, so a wait that resumes late (a
// cancelled sleep, a timed-out request) never touches a destroyed clock.

#include <memory>
#include <optional>

#include "support/Clock.h"

namespace kestrin {

class ClockHandle {
 public:
  // Names no clock: behaves as a clock that is already gone.
  ClockHandle() = default;
  // Implicit, so a function that holds its clock by reference passes it straight to a coroutine
  // that takes a handle.
  ClockHandle(Clock& clock) : clock_(&clock), alive_(clock.alive_) {}

  // True while the clock exists.
  bool alive() const { return clock_ != nullptr && !alive_.expired(); }
  // The clock, or nullptr once it is gone. Use it at once; do not keep it across a suspension.
  Clock* get() const { return alive() ? clock_ : nullptr; }

  // As Clock::schedule; nothing (and fn is dropped) when the clock is gone.
  std::optional<Clock::TimerId> schedule(Clock::Duration delay, std::function<void()> fn) const;
  // As Clock::cancel; does nothing when the clock is gone (its timers went with it).
  void cancel(Clock::TimerId id) const;

 private:
  Clock* clock_ = nullptr;
  std::weak_ptr<const bool> alive_;
};

}  // namespace kestrin
