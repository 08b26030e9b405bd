#pragma once
// A clock that only moves when told to. advance() fires due timers in time order, inline.

#include <map>
#include <optional>
#include <utility>

#include "support/Clock.h"

namespace kestrin {

class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward by d, firing every timer that falls due on the way (earliest first).
  void advance(Duration d);
  // Number of timers waiting to fire.
  std::size_t pending() const { return timers_.size(); }
  // Time until the earliest timer, or nothing when none is pending.
  std::optional<Duration> nextDue() const;

 private:
  TimePoint now_{};
  TimerId next_ = 1;
  // Ordered by (due time, id) so equal due times fire in scheduling order.
  std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
};

}  // namespace kestrin
