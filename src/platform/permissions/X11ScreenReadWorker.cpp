#include "platform/permissions/X11ScreenReadWorker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/permissions/X11ScreenReader.h"
#include "support/JobQueue.h"
#include "support/WorkerThread.h"

namespace kestrin {

struct X11ScreenReadWorker::State {
  struct Job {
    QByteArray display;
    int width = 0;
    int height = 0;
    Reply reply;
  };

  // Becomes readable, for good, when the worker stops: it ends a wait on the server at once.
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  X11ScreenReader reader{wakeFd};
  std::atomic<int> threadsStarted{0};
  // A connect is the one stretch a stop cannot cut short.
  JobQueue<Job> jobs;

  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }
};

X11ScreenReadWorker::X11ScreenReadWorker() : state_(std::make_shared<State>()) {}

X11ScreenReadWorker::~X11ScreenReadWorker() {
  stop();
}

void X11ScreenReadWorker::read(QByteArray display, int width, int height, Reply reply) {
  // Reads queued behind a server that hangs are dropped once their waiters gave up, so the
  // queue holds no more than the reads still awaited.
  state_->jobs.removeIf([](const State::Job& job) { return !job.reply.isOpen(); });
  if (!state_->jobs.push(State::Job{std::move(display), width, height, std::move(reply)})) return;
  if (!thread_.joinable()) {
    state_->threadsStarted.fetch_add(1);
    thread_ = startWorkerThread(kThreadName, [state = state_] { run(state); });
  }
}

void X11ScreenReadWorker::stop() {
  const bool leave = state_->jobs.stop(JobQueue<State::Job>::Rest::drop);
  if (state_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(state_->wakeFd, &one, sizeof one);
  }
  if (!thread_.joinable()) return;
  if (leave) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

int X11ScreenReadWorker::connectionsOpened() const {
  return state_->reader.connectionsOpened();
}

int X11ScreenReadWorker::threadsStarted() const {
  return state_->threadsStarted.load();
}

bool X11ScreenReadWorker::connectUnlessStopping(State& state, const QByteArray& display,
                                                std::optional<QString>& error) {
  if (!state.jobs.beginUnstoppable()) return false;
  error = state.reader.connect(display);
  return state.jobs.endUnstoppable();
}

void X11ScreenReadWorker::run(const std::shared_ptr<State>& state) {
  for (;;) {
    std::optional<State::Job> next = state->jobs.next();
    if (!next) return;
    State::Job& job = *next;
    if (!job.reply.isOpen()) continue;
    // A kept connection that a read finds broken (the X server was restarted) is replaced at
    // once, and the read made again, so the check still reads the display as it is now.
    bool fresh = false;
    std::optional<ScreenContentProbeResult> result;
    while (!result) {
      if (!state->reader.isConnectedTo(job.display)) {
        std::optional<QString> error;
        if (!connectUnlessStopping(*state, job.display, error)) return;
        if (error) {
          result.emplace();
          result->error = *error;
          result->noDisplay = true;
          break;
        }
        fresh = true;
      }
      ScreenContentProbeResult read = state->reader.capture(job.width, job.height);
      if (read.captured || fresh || state->reader.isConnectedTo(job.display)) result = std::move(read);
    }
    job.reply.send(std::move(*result));
  }
}

}  // namespace kestrin
