#pragma once
// A FIFO async mutex for the main thread: lock() suspends until every earlier waiter has had
// its turn. A waiter that is cancelled, or whose task is destroyed, gives up its place; the
// mutex never stays locked for a waiter that has gone.

#include <deque>
#include <optional>
#include <stop_token>

#include "support/OneShot.h"
#include "support/Task.h"

namespace kestrin {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
    }
    bool owns() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Resolves to a guard once the mutex is ours, or to nothing when token stops first.
  Task<std::optional<Guard>> lock(std::stop_token token);
  bool isLocked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  static Task<std::optional<Guard>> lockOnMainThread(AsyncMutex* self, std::stop_token token);
  void unlock();
  bool locked_ = false;
  std::deque<OneShotSender<Guard>> waiters_;
};

}  // namespace kestrin
