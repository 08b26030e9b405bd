#include "support/AsyncMutex.h"

namespace kestrin {

Task<std::optional<AsyncMutex::Guard>> AsyncMutex::lock(std::stop_token token) {
  if (token.stop_requested()) co_return std::nullopt;
  if (!locked_) {
    locked_ = true;
    co_return Guard(this);
  }
  auto [sender, receiver] = makeOneShot<Guard>();
  waiters_.push_back(sender);
  std::optional<Guard> guard = co_await receiver.wait(token);
  co_return guard;
}

void AsyncMutex::unlock() {
  while (!waiters_.empty()) {
    OneShotSender<Guard> next = std::move(waiters_.front());
    waiters_.pop_front();
    // Ownership passes straight to the next waiter that is still there.
    if (next.sendWith([this] { return Guard(this); })) return;
  }
  locked_ = false;
}

}  // namespace kestrin
