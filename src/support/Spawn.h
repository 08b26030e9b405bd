#pragma once
// Detached tasks: spawn() starts a Task<void> at once and lets it run to completion on its own.
// The handle owns the stop source the task was given; cancel() asks it to stop. Exceptions that
// escape a spawned task are logged and dropped. Frames still suspended at shutdown (or at the end
// of a test) are destroyed by destroyAllSpawned().

#include <functional>
#include <memory>
#include <stop_token>

#include "support/Task.h"

namespace kestrin {

class SpawnHandle {
 public:
  struct State {
    std::stop_source source;
    bool finished = false;
    std::function<void()> onFinished;
  };

  SpawnHandle() = default;
  explicit SpawnHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

  void cancel() const {
    if (state_) state_->source.request_stop();
  }
  bool finished() const { return !state_ || state_->finished; }
  bool valid() const { return static_cast<bool>(state_); }
  std::stop_token token() const { return state_ ? state_->source.get_token() : std::stop_token{}; }
  // Called once on the main thread when the task ends (right away if it already has).
  void onFinished(std::function<void()> fn) const;

 private:
  std::shared_ptr<State> state_;
};

// Starts task now (it runs inline until its first suspension). source is the stop source whose
// token the task was built with; the handle's cancel() stops it.
SpawnHandle spawn(Task<void> task, std::stop_source source = std::stop_source{});

// Destroys every spawned frame that is still suspended. For shutdown and test teardown.
void destroyAllSpawned();
// Number of spawned tasks still alive.
std::size_t liveSpawnedCount();

}  // namespace kestrin
