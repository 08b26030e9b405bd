#include "platform/display/X11ScreenGrabber.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "support/JobQueue.h"
#include "support/OneShot.h"
#include "support/WorkerThread.h"

namespace kestrin {

struct X11ScreenGrabber::State {
  explicit State(ScreenGrabSettle settle) : connection(wakeFd, settle) {}
  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }

  // Becomes readable, for good, when the grabber stops: it ends a wait on the server at once.
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  X11ScreenGrabConnection connection;
  // A whole read is the stretch a stop does not cut short: its connect may wait on a server that
  // never answers.
  JobQueue<std::function<void(X11ScreenGrabConnection&)>> jobs;
};

X11ScreenGrabber::X11ScreenGrabber(ScreenGrabSettle settle)
    : state_(std::make_shared<State>(settle)) {}

X11ScreenGrabber::~X11ScreenGrabber() {
  const bool leave = state_->jobs.stop(decltype(State::jobs)::Rest::drop);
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
  if (!thread_.joinable()) thread_ = startWorkerThread(kThreadName, [state = state_] { run(state); });
}

void X11ScreenGrabber::run(const std::shared_ptr<State>& state) {
  for (;;) {
    std::optional<std::function<void(X11ScreenGrabConnection&)>> job = state->jobs.next();
    if (!job || !state->jobs.beginUnstoppable()) return;
    (*job)(state->connection);
    state->jobs.endUnstoppable();
  }
}

void X11ScreenGrabber::post(std::function<void(X11ScreenGrabConnection&)> job) {
  state_->jobs.push(std::move(job));
  ensureThread();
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
