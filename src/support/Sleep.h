#pragma once
// Stop-token-aware sleep on an injectable clock.

#include <stop_token>

#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

enum class WaitStatus { Done, Cancelled };

// Completes after d on clock, or with Cancelled as soon as token is stopped (the timer is dropped).
Task<WaitStatus> sleepFor(Clock& clock, Clock::Duration d, std::stop_token token);

}  // namespace kestrin
