#include "support/AsyncMutex.h"

#include "support/MainThread.h"

namespace kestrin {

Task<std::optional<AsyncMutex::Guard>> AsyncMutex::lock(std::stop_token token) {
  // Checked at the call, where the task is made: that is the thread that will await it.
  assertMainThread("AsyncMutex::lock");
  return lockOnMainThread(this, std::move(token));
}

Task<std::optional<AsyncMutex::Guard>> AsyncMutex::lockOnMainThread(AsyncMutex* self, std::stop_token token) {
  if (token.stop_requested()) co_return std::nullopt;
  if (!self->locked_) {
    self->locked_ = true;
    co_return Guard(self);
  }
  auto [sender, receiver] = makeOneShot<Guard>();
  self->waiters_.push_back(sender);
  std::optional<Guard> guard = co_await receiver.wait(token);
  co_return guard;
}

void AsyncMutex::unlock() {
  assertMainThread("AsyncMutex::Guard release");
  while (!waiters_.empty()) {
    OneShotSender<Guard> next = std::move(waiters_.front());
    waiters_.pop_front();
    // Ownership passes straight to the next waiter that is still there.
    if (next.sendWith([this] { return Guard(this); })) return;
  }
  locked_ = false;
}

}  // namespace kestrin
