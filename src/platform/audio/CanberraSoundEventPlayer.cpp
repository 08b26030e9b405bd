#include "platform/audio/CanberraSoundEventPlayer.h"

#include <canberra.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "support/WorkerThread.h"

namespace kestrin {

namespace {

// The process's one context, made on the first sound and never destroyed. Destroying a context
// unloads its output driver, and the driver's playback thread can still be returning into the
// driver's code after the destruction has stopped waiting for it: a crash on quit just after a
// sound. The context lives until the process ends; null when none can be made.
ca_context* sharedContext() {
  static ca_context* const context = []() -> ca_context* {
    ca_context* made = nullptr;
    if (ca_context_create(&made) != CA_SUCCESS) return nullptr;
    ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Kestrin", CA_PROP_APPLICATION_ID, "kestrin", nullptr);
    return made;
  }();
  return context;
}

// The sounds waiting to be played, played in order on a thread of their own: starting a sound
// connects to the sound server and waits for its stream, which takes for ever while the server
// hangs. Like the context, it lives until the process ends.
class PlayQueue {
 public:
  // A hung server holds the sounds back; only the latest few are still worth playing when it is back.
  static constexpr std::size_t maxWaiting = 3;

  static PlayQueue& instance() {
    static PlayQueue* const queue = [] {
      auto* made = new PlayQueue;
      startWorkerThread("kestrin-sounds", [made] { made->run(); }).detach();
      return made;
    }();
    return *queue;
  }

  void push(std::string id) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= maxWaiting) waiting_.pop_front();
      waiting_.push_back(std::move(id));
    }
    wake_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::string id;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !waiting_.empty(); });
        id = std::move(waiting_.front());
        waiting_.pop_front();
      }
      ca_context* context = sharedContext();
      // Returns once the sound is queued on the server. A sound the theme lacks is silence, as a
      // missing system sound is.
      if (context) ca_context_play(context, 0, CA_PROP_EVENT_ID, id.c_str(), nullptr);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
};

}  // namespace

CanberraSoundEventPlayer::~CanberraSoundEventPlayer() = default;

void CanberraSoundEventPlayer::playEvent(std::string_view eventId) { PlayQueue::instance().push(std::string(eventId)); }

}  // namespace kestrin
