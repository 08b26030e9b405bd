#include "platform/permissions/X11ScreenReadWorker.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/permissions/X11ScreenReader.h"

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

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool stopping = false;
  bool connecting = false;  // inside a connect, which no stop can cut short

  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }
};

X11ScreenReadWorker::X11ScreenReadWorker() : state_(std::make_shared<State>()) {}

X11ScreenReadWorker::~X11ScreenReadWorker() {
  stop();
}

void X11ScreenReadWorker::read(QByteArray display, int width, int height, Reply reply) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    // Reads queued behind a server that hangs are dropped once their waiters gave up, so the
    // queue holds no more than the reads still awaited.
    std::erase_if(state_->jobs, [](const State::Job& job) { return !job.reply.isOpen(); });
    state_->jobs.push_back(State::Job{std::move(display), width, height, std::move(reply)});
  }
  state_->wake.notify_one();
  if (!thread_.joinable()) {
    state_->threadsStarted.fetch_add(1);
    thread_ = std::thread(&X11ScreenReadWorker::run, state_);
  }
}

void X11ScreenReadWorker::stop() {
  bool leave = false;
  std::deque<State::Job> abandoned;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    leave = state_->connecting;
    abandoned.swap(state_->jobs);
  }
  state_->wake.notify_all();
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
  {
    std::lock_guard lock(state.mutex);
    if (state.stopping) return false;
    state.connecting = true;
  }
  error = state.reader.connect(display);
  std::lock_guard lock(state.mutex);
  state.connecting = false;
  return !state.stopping;
}

void X11ScreenReadWorker::run(const std::shared_ptr<State>& state) {
  pthread_setname_np(pthread_self(), kThreadName);
  // libxcb writes without MSG_NOSIGNAL: a server that closes the connection while a request goes
  // out would end the whole process with SIGPIPE. Blocked here, the write fails with EPIPE and
  // the connection counts as broken.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    State::Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->stopping) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
      if (!job.reply.isOpen()) continue;
    }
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
