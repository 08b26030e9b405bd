/*
 * Forwards schedule and cancel to the named clock only while get() still finds it alive; otherwise
 * schedule answers nothing.
 */
#include "support/ClockHandle.h"

namespace kestrin {

std::optional<Clock::TimerId> ClockHandle::schedule(Clock::Duration delay, std::function<void()> fn) const {
  Clock* clock = get();
  if (clock == nullptr) return std::nullopt;
  return clock->schedule(delay, std::move(fn));
}

void ClockHandle::cancel(Clock::TimerId id) const {
  if (Clock* clock = get()) clock->cancel(id);
}

}  // namespace kestrin
