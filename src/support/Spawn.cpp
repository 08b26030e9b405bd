/*
 * Wraps each spawned Task<void> in an eagerly started, self-freeing Detached coroutine whose
 * promise keeps its frame address in a main-thread set. The wrapper awaits the task, logs and
 * swallows any exception, then marks the shared State finished and runs its callback.
 * destroyAllSpawned destroys the frames still in that set.
 */
#include "support/Spawn.h"

#include <QDebug>
#include <coroutine>
#include <exception>
#include <set>

#include "support/MainThread.h"

namespace kestrin {

namespace {

std::set<void*>& liveFrames() {
  static std::set<void*> frames;
  return frames;
}

struct Detached {
  struct promise_type {
    promise_type() { liveFrames().insert(std::coroutine_handle<promise_type>::from_promise(*this).address()); }
    ~promise_type() { liveFrames().erase(std::coroutine_handle<promise_type>::from_promise(*this).address()); }
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    // Not suspending at the end frees the frame when runDetached returns, so an address stays in
    // the set only while its frame is suspended or running.
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
  };
};

void finish(const std::shared_ptr<SpawnHandle::State>& state) {
  state->finished = true;
  // The callback is moved out before the call, so it runs at most once.
  if (auto fn = std::exchange(state->onFinished, {})) fn();
}

Detached runDetached(Task<void> task, std::shared_ptr<SpawnHandle::State> state) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qWarning("kestrin: a background task failed: %s", e.what());
  } catch (...) {
    qWarning("kestrin: a background task failed");
  }
  finish(state);
}

}  // namespace

void SpawnHandle::onFinished(std::function<void()> fn) const {
  if (!state_ || state_->finished) {
    if (fn) fn();
    return;
  }
  state_->onFinished = std::move(fn);
}

SpawnHandle spawn(Task<void> task, std::stop_source source) {
  assertMainThread("spawn");
  auto state = std::make_shared<SpawnHandle::State>();
  state->source = std::move(source);
  runDetached(std::move(task), state);
  return SpawnHandle(state);
}

void destroyAllSpawned() {
  assertMainThread("destroyAllSpawned");
  while (!liveFrames().empty()) {
    // Destroying the frame runs the promise destructor, which erases this address so the loop
    // moves on. It also destroys the task held in the frame, and finish is never reached, so
    // onFinished callbacks do not run.
    void* address = *liveFrames().begin();
    std::coroutine_handle<>::from_address(address).destroy();
  }
}

std::size_t liveSpawnedCount() { return liveFrames().size(); }

}  // namespace kestrin
