#include "support/Sleep.h"

#include "support/OneShot.h"

namespace kestrin {

Task<WaitStatus> sleepFor(Clock& clock, Clock::Duration d, std::stop_token token) {
  auto channel = makeOneShot<bool>();
  OneShotSender<bool> sender = channel.first;
  OneShotReceiver<bool> receiver = channel.second;
  const Clock::TimerId id = clock.schedule(d, [sender]() mutable { sender.send(true); });
  std::optional<bool> fired = co_await receiver.wait(token);
  if (!fired) {
    clock.cancel(id);
    co_return WaitStatus::Cancelled;
  }
  co_return WaitStatus::Done;
}

}  // namespace kestrin
