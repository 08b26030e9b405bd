#pragma once
// Runs each fuzz input on one long-lived thread with a small stack, so a walk that recurses once
// per level of a deep input overflows on inputs a few kilobytes long instead of needing ones too
// long to mutate quickly. Each target picks the smallest stack its own bounded recursion fits
// in, with room to spare. One thread for every input: starting a thread per input costs more
// than most inputs take.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace kestrin::fuzz {

template <std::size_t StackBytes>
class SmallStackRunner {
 public:
  static constexpr std::size_t kStackBytes = StackBytes;

  // Runs work on the small stack and returns once it has.
  static void run(const std::function<void()>& work) {
    // Never destroyed: its thread waits on it until the process ends.
    static SmallStackRunner* const runner = new SmallStackRunner;
    runner->hand(work);
  }

 private:
  SmallStackRunner() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kStackBytes) != 0 ||
        pthread_create(&thread_, &attributes, &SmallStackRunner::loop, this) != 0) {
      std::abort();
    }
    pthread_attr_destroy(&attributes);
    pthread_detach(thread_);
  }

  void hand(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    changed_.notify_all();
    changed_.wait(lock, [this] { return work_ == nullptr; });
  }

  static void* loop(void* self) {
    auto* runner = static_cast<SmallStackRunner*>(self);
    std::unique_lock lock(runner->mutex_);
    for (;;) {
      runner->changed_.wait(lock, [runner] { return runner->work_ != nullptr; });
      (*runner->work_)();
      runner->work_ = nullptr;
      runner->changed_.notify_all();
    }
    return nullptr;
  }

  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* work_ = nullptr;
};

}  // namespace kestrin::fuzz
