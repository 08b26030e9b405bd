#include "platform/display/X11ScreenGrabber.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "support/OneShot.h"

namespace kestrin {

struct X11ScreenGrabber::State {
  explicit State(ScreenGrabSettle settle) : connection(wakeFd, settle) {}
  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }

  // Becomes readable, for good, when the grabber stops: it ends a wait on the server at once.
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  X11ScreenGrabConnection connection;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(X11ScreenGrabConnection&)>> jobs;
  bool stopping = false;
  bool busy = false;
};

X11ScreenGrabber::X11ScreenGrabber(ScreenGrabSettle settle)
    : state_(std::make_shared<State>(settle)) {}

X11ScreenGrabber::~X11ScreenGrabber() {
  bool leave = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    leave = state_->busy;
    state_->jobs.clear();
  }
  state_->wake.notify_all();
  if (state_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(state_->wakeFd, &one, sizeof one);
  }
  if (!thread_.joinable()) return;
  // Every wait of a read ends at the wake-up except the connect to a server that does not
  // answer; a thread inside a read is left to end on its own, owning what it still uses.
  if (leave) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void X11ScreenGrabber::ensureThread() {
  if (!thread_.joinable()) thread_ = std::thread(&X11ScreenGrabber::run, state_);
}

void X11ScreenGrabber::run(const std::shared_ptr<State>& state) {
  pthread_setname_np(pthread_self(), kThreadName);
  // libxcb writes without MSG_NOSIGNAL: a server that closes the connection while a request goes
  // out would end the whole process with SIGPIPE. Blocked here, the write fails with EPIPE and
  // the connection counts as broken.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    std::function<void(X11ScreenGrabConnection&)> job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->stopping) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      state->busy = true;
    }
    job(state->connection);
    std::lock_guard lock(state->mutex);
    state->busy = false;
  }
}

void X11ScreenGrabber::post(std::function<void(X11ScreenGrabConnection&)> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  ensureThread();
  state_->wake.notify_one();
}

namespace {

// The answer of a queued read; one with only an error when the wait is stopped first.
template <class T>
Task<T> answerOrCancelled(OneShotReceiver<T> receiver, std::stop_token token) {
  std::optional<T> answer = co_await receiver.wait(token);
  if (answer) co_return std::move(*answer);
  T cancelled;
  cancelled.error = QStringLiteral("The screen capture was cancelled.");
  co_return cancelled;
}

}  // namespace

Task<ScreenLayout> X11ScreenGrabber::readLayout(std::stop_token token) {
  auto [sender, receiver] = makeOneShot<ScreenLayout>();
  post([reply = std::move(sender)](X11ScreenGrabConnection& connection) mutable {
    if (reply.isOpen()) reply.send(connection.readLayout());
  });
  ScreenLayout layout = co_await answerOrCancelled(std::move(receiver), std::move(token));
  co_return layout;
}

Task<ScreenGrab> X11ScreenGrabber::grabWithoutOwnWindows(QRect area, std::stop_token token) {
  auto [sender, receiver] = makeOneShot<ScreenGrab>();
  post([reply = std::move(sender), area](X11ScreenGrabConnection& connection) mutable {
    if (reply.isOpen()) reply.send(connection.grab(area));
  });
  ScreenGrab grab = co_await answerOrCancelled(std::move(receiver), std::move(token));
  co_return grab;
}

}  // namespace kestrin
