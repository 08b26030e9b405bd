#pragma once
// The jobs that any thread posts to one worker thread, taken by the worker in order, and the
// stop that ends the worker: dropping what is still queued, or letting the worker run it out.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrin {

template <class Job>
class JobQueue {
 public:
  // Where a call of the worker answers nothing, the worker is to end: stopped, with no job left
  // that it should still run. What stop() does with the jobs still queued:
  enum class Rest { drop, runOut };

  // wake runs after every push and at stop, for a worker that waits on a file descriptor of its
  // own rather than in next().
  explicit JobQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // Any thread. Queues job; once stopped it is dropped and the answer is false.
  bool push(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    if (wake_) wake_();
    return true;
  }

  // Worker thread. The next job, waiting for one.
  std::optional<Job> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
    return popLocked();
  }

  // Worker thread. As next(), running onIdle, with the queue unlocked, each time idle passes
  // without a job.
  template <class OnIdle>
  std::optional<Job> next(std::chrono::milliseconds idle, OnIdle&& onIdle) {
    std::unique_lock lock(mutex_);
    while (!ready_.wait_for(lock, idle, [this] { return stopped_ || !jobs_.empty(); })) {
      lock.unlock();
      onIdle();
      lock.lock();
    }
    return popLocked();
  }

  // Worker thread, without waiting. The first queued job when take accepts it.
  template <class Take>
  std::optional<Job> nextIf(Take&& take) {
    std::lock_guard lock(mutex_);
    if (jobs_.empty() || !take(std::as_const(jobs_.front()))) return std::nullopt;
    return popLocked();
  }

  // Worker thread, without waiting. Every queued job, in order (perhaps none).
  std::optional<std::deque<Job>> takeAll() {
    std::lock_guard lock(mutex_);
    if (stopped_ && jobs_.empty()) return std::nullopt;
    return std::exchange(jobs_, {});
  }

  // Any thread. Drops the queued jobs that gone accepts (ones nobody waits for any longer).
  template <class Gone>
  void removeIf(Gone&& gone) {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [&gone](const Job& job) { return gone(job); });
  }

  // Any thread. Refuses further jobs and ends the worker's waits; with Rest::drop the queued jobs
  // are destroyed here. True when the worker is inside a stretch that stop cannot cut short (see
  // beginUnstoppable): its thread is then best detached, owning what it still uses, not joined.
  bool stop(Rest rest) {
    std::deque<Job> dropped;
    bool unstoppable = false;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      if (rest == Rest::drop) dropped.swap(jobs_);
      unstoppable = unstoppable_;
    }
    ready_.notify_all();
    if (wake_) wake_();
    return unstoppable;
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Worker thread. Begins and ends a wait that stop cannot cut short (a connect to a server that
  // may never answer). Begin is false, with nothing marked, once stopped; end is false when stop
  // came meanwhile.
  bool beginUnstoppable() {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    unstoppable_ = true;
    return true;
  }
  bool endUnstoppable() {
    std::lock_guard lock(mutex_);
    unstoppable_ = false;
    return !stopped_;
  }

 private:
  // Finds no job only once stopped: a stop that drops the rest empties the queue.
  std::optional<Job> popLocked() {
    std::optional<Job> job;
    if (!jobs_.empty()) {
      job.emplace(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    return job;
  }

  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopped_ = false;
  bool unstoppable_ = false;
};

}  // namespace kestrin
