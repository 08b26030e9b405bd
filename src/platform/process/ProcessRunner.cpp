#include "platform/process/ProcessRunner.h"

#include <climits>
#include <cmath>

#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessOutputCollector.h"
#include "support/MainThread.h"
#include "support/Sleep.h"

namespace kestrin {

namespace {

using Reason = ProcessExecution::Reason;

Clock::Duration secondsToDuration(double seconds) {
  if (!(seconds > 0)) return Clock::Duration::zero();
  // Qt timers take an int of milliseconds; anything longer is "no time-out" in practice.
  const double ms = std::min(seconds * 1000.0, static_cast<double>(INT_MAX));
  return Clock::Duration(static_cast<Clock::Duration::rep>(std::llround(ms)));
}

}  // namespace

struct ProcessRunner::State {
  // Requested by cancel() from any thread; everything below is touched on the main thread only.
  std::stop_source cancelSource;
  // Ends the wait for the child: a time-out or a cancellation, whichever came first (`reason`).
  std::stop_source endWait;
  Reason reason = Reason::cancelled;
  bool started = false;
  bool didComplete = false;
  bool didLaunch = false;
  Clock::TimerId timeoutTimer = 0;
  ProcessOutputCollector stdoutCollector;
  ProcessOutputCollector stderrCollector;
  std::unique_ptr<ChildProcess> child;

  void endWaitFor(Reason why) {
    if (endWait.stop_requested()) return;
    reason = why;
    endWait.request_stop();
  }
};

namespace {

using State = ProcessRunner::State;

struct PostCancel {
  std::weak_ptr<State> state;
  void operator()() const noexcept {
    postToMain([state = state] {
      if (auto s = state.lock(); s && !s->didComplete) s->endWaitFor(Reason::cancelled);
    });
  }
};

struct ForwardStop {
  std::shared_ptr<State> state;
  void operator()() const noexcept { state->cancelSource.request_stop(); }
};

struct TimeOut {
  std::weak_ptr<State> state;
  void operator()() const {
    if (auto s = state.lock()) s->endWaitFor(Reason::timedOut);
  }
};

struct Collect {
  std::weak_ptr<State> state;
  void operator()(ChildStream stream, std::string_view bytes) const {
    auto s = state.lock();
    if (!s) return;
    const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    (stream == ChildStream::standardOutput ? s->stdoutCollector : s->stderrCollector).append(data);
  }
};

Task<ProcessExecution> runChild(std::shared_ptr<State> s, Clock* clock, Clock::Duration killGrace,
                                Clock::Duration exitWait, ProcessRunLaunch launch, std::stop_token token) {
  if (s->started || s->didComplete || s->cancelSource.stop_requested() || token.stop_requested()) {
    s->started = true;
    s->didComplete = true;
    co_return ProcessExecution::cancelled();
  }
  s->started = true;
  // One way in for cancellation: the caller's token feeds our own stop source.
  std::stop_callback<ForwardStop> forward(token, ForwardStop{s});
  std::stop_callback<PostCancel> onCancel(s->cancelSource.get_token(), PostCancel{s});

  if (launch.prelaunchDelaySeconds > 0) {
    co_await sleepFor(*clock, secondsToDuration(launch.prelaunchDelaySeconds), s->cancelSource.get_token());
  }

  ChildStart start;
  std::optional<ChildExit> exit;
  if (!s->cancelSource.stop_requested()) {
    s->child = std::make_unique<ChildProcess>(ChildProcessOptions{clock, killGrace, exitWait});
    ChildProcessLaunch child;
    child.program = launch.executable;
    child.arguments = launch.arguments;
    child.workingDirectory = launch.currentDirectory;
    child.environment = launch.environment ? *launch.environment : launchEnvironment(currentEnvironment());
    child.input = ChildInput::null;
    child.standardOutput = ChildOutput::read;
    child.standardError = ChildOutput::read;
    child.onOutput = Collect{s};
    // Not cancellable: the start is reported promptly either way, and a child that got to run
    // is counted as launched and then stopped like any other.
    start = co_await s->child->start(std::move(child), {});
  }
  if (start.outcome == ChildStart::Outcome::started) {
    s->didLaunch = true;
    if (launch.onLaunch) launch.onLaunch();
    s->timeoutTimer = clock->schedule(secondsToDuration(launch.timeoutSeconds), TimeOut{s});
    exit = co_await s->child->exited(s->endWait.get_token());
    if (s->timeoutTimer) clock->cancel(std::exchange(s->timeoutTimer, 0));
  }
  s->didComplete = true;

  // Timed out or cancelled: the whole tree is stopped before the run reports.
  if (!exit && s->child && !s->child->hasExited()) {
    co_await s->child->stop();
  }
  s->child.reset();

  if (start.outcome == ChildStart::Outcome::failedToStart) co_return ProcessExecution::failedToStart(start.error);
  if (exit) {
    co_return ProcessExecution::exited(exit->status, s->stdoutCollector.stringValue(), s->stderrCollector.stringValue());
  }
  if (s->reason == Reason::timedOut)
    co_return ProcessExecution::timedOut(s->stdoutCollector.stringValue(), s->stderrCollector.stringValue());
  if (!s->didLaunch) co_return ProcessExecution::cancelled();
  co_return ProcessExecution::cancelled(s->stdoutCollector.stringValue(), s->stderrCollector.stringValue());
}

}  // namespace

ProcessRunner::ProcessRunner(Clock& clock, Clock::Duration killGrace, Clock::Duration exitWait)
    : clock_(clock), killGrace_(killGrace), exitWait_(exitWait), state_(std::make_shared<State>()) {}

ProcessRunner::~ProcessRunner() {
  if (state_->timeoutTimer) clock_.cancel(std::exchange(state_->timeoutTimer, 0));
  // A child still running is killed with its group and left to the reaper.
  state_->child.reset();
}

void ProcessRunner::cancel() { state_->cancelSource.request_stop(); }

Task<ProcessExecution> ProcessRunner::run(ProcessRunLaunch launch, std::stop_token token) {
  return runChild(state_, &clock_, killGrace_, exitWait_, std::move(launch), std::move(token));
}

}  // namespace kestrin
