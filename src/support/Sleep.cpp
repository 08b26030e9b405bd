#include "support/Sleep.h"

#include "support/OneShot.h"

namespace kestrin {

Task<WaitStatus> sleepFor(ClockHandle clock, Clock::Duration d, std::stop_token token) {
  auto channel = makeOneShot<bool>();
  OneShotSender<bool> sender = channel.first;
  OneShotReceiver<bool> receiver = channel.second;
  const std::optional<Clock::TimerId> id = clock.schedule(d, [sender]() mutable { sender.send(true); });
  if (!id) co_return WaitStatus::Cancelled;
  std::optional<bool> fired = co_await receiver.wait(token);
  if (!fired) {
    // The clock may be gone by now; the handle makes this a no-op then.
    clock.cancel(*id);
    co_return WaitStatus::Cancelled;
  }
  co_return WaitStatus::Done;
}

}  // namespace kestrin
