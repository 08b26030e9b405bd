#pragma once
// Stop-token-aware sleep on an injectable clock.

#include <stop_token>

#include "support/ClockHandle.h"
#include "support/Task.h"

namespace kestrin {

enum class WaitStatus { Done, Cancelled };

// Completes after d on clock, or with Cancelled as soon as token is stopped (the timer is dropped).
// The clock is held by handle, so it may be destroyed at any time: a sleep started after its
// clock is gone is Cancelled at once, and one whose clock goes while it waits ends only by its
// token (or with its frame), touching nothing of the clock.
Task<WaitStatus> sleepFor(ClockHandle clock, Clock::Duration d, std::stop_token token);

}  // namespace kestrin
