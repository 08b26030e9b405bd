/*
 * Keeps timers in a map ordered by due time, then id; advance() runs them in that order, setting
 * the current time to each one's due time while it runs.
 */
#include "support/ManualClock.h"

#include <optional>

namespace kestrin {

Clock::TimerId ManualClock::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = next_++;
  // A negative delay is clamped, so the timer falls due at the current time.
  if (delay < Duration::zero()) delay = Duration::zero();
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(fn));
  return id;
}

void ManualClock::cancel(TimerId id) {
  // The map is keyed by time, not id, so cancelling searches it linearly; an unknown id does
  // nothing.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void ManualClock::advance(Duration d) {
  const TimePoint target = now_ + d;
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    // Extracting before the call lets the callback schedule or cancel timers; one it schedules due
    // by target also fires in this advance.
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    node.mapped()();
  }
  now_ = target;
}

std::optional<Clock::Duration> ManualClock::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return std::chrono::duration_cast<Duration>(timers_.begin()->first.first - now_);
}

}  // namespace kestrin
