#include "agent_tools/process/WorkspaceProcessRunner.h"

#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QProcess>
#include <QSet>
#include <climits>
#include <cmath>

#include "agent_tools/process/WorkspaceOutputCollector.h"
#include "support/MainThread.h"
#include "support/OneShot.h"
#include "support/Sleep.h"

namespace kestrin {

namespace {

struct EndEvent {
  WorkspaceProcessExecution::Reason reason = WorkspaceProcessExecution::Reason::cancelled;
  std::int32_t status = 0;
  QString error;
};

Clock::Duration secondsToDuration(double seconds) {
  if (!(seconds > 0)) return Clock::Duration::zero();
  // Qt timers take an int of milliseconds; anything longer is "no time-out" in practice.
  const double ms = std::min(seconds * 1000.0, static_cast<double>(INT_MAX));
  return Clock::Duration(static_cast<Clock::Duration::rep>(std::llround(ms)));
}

int reapingCount = 0;

// Deletes a spent QProcess. One whose child still runs (it was just sent SIGKILL) is kept until the
// child has been reaped, so neither a zombie nor a blocking QProcess destructor is left behind.
void dispose(QProcess* process) {
  QObject::disconnect(process, nullptr, nullptr, nullptr);
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return;
  }
  ++reapingCount;
  QObject::connect(process, &QProcess::finished, process, [process] {
    --reapingCount;
    process->deleteLater();
  });
}

}  // namespace

struct WorkspaceProcessRunner::State {
  // Requested by cancel() from any thread; everything below is touched on the main thread only.
  std::stop_source cancelSource;
  bool started = false;
  bool didComplete = false;
  bool didLaunch = false;
  QProcess* process = nullptr;
  WorkspaceOutputCollector stdoutCollector;
  WorkspaceOutputCollector stderrCollector;
  OneShotSender<EndEvent> end;
  OneShotSender<bool> reaped;
  Clock::TimerId timeoutTimer = 0;

  // The child leads its own process group (setsid). Its id stays reserved while any member
  // lives, so signalling the group reaches what the child started and nothing else, even after
  // the child itself is gone.
  pid_t group = 0;

  void noteGroup() {
    if (group == 0 && process && process->state() != QProcess::NotRunning && process->processId() > 0)
      group = static_cast<pid_t>(process->processId());
  }

  void signalGroup(int signal) {
    noteGroup();
    if (group > 0) ::kill(-group, signal);
    // The child itself too, in case it had not reached setsid yet. While QProcess has not reaped
    // it, its pid cannot belong to anybody else.
    if (process && process->state() != QProcess::NotRunning && process->processId() > 0)
      ::kill(static_cast<pid_t>(process->processId()), signal);
  }

  void releaseProcess() {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) signalGroup(SIGKILL);
    QProcess* p = std::exchange(process, nullptr);
    dispose(p);
  }
};

namespace {

struct PostCancel {
  std::weak_ptr<WorkspaceProcessRunner::State> state;
  void operator()() const noexcept {
    postToMain([state = state] {
      if (auto s = state.lock(); s && s->end) s->end.send(EndEvent{WorkspaceProcessExecution::Reason::cancelled, 0, {}});
    });
  }
};

struct ForwardStop {
  std::shared_ptr<WorkspaceProcessRunner::State> state;
  void operator()() const noexcept { state->cancelSource.request_stop(); }
};

}  // namespace

WorkspaceProcessRunner::WorkspaceProcessRunner(Clock& clock, Clock::Duration killGrace, Clock::Duration exitWait)
    : clock_(clock), killGrace_(killGrace), exitWait_(exitWait), state_(std::make_shared<State>()) {}

WorkspaceProcessRunner::~WorkspaceProcessRunner() {
  if (state_->timeoutTimer) clock_.cancel(std::exchange(state_->timeoutTimer, 0));
  state_->releaseProcess();
}

void WorkspaceProcessRunner::cancel() { state_->cancelSource.request_stop(); }

Task<WorkspaceProcessExecution> WorkspaceProcessRunner::run(WorkspaceProcessLaunch launch, std::stop_token token) {
  std::shared_ptr<State> s = state_;
  if (s->started || s->didComplete || s->cancelSource.stop_requested() || token.stop_requested()) {
    s->started = true;
    s->didComplete = true;
    co_return WorkspaceProcessExecution::cancelled();
  }
  s->started = true;

  auto [endTx, endRx] = makeOneShot<EndEvent>();
  auto [reapedTx, reapedRx] = makeOneShot<bool>();
  s->end = endTx;
  s->reaped = reapedTx;
  // One way in for cancellation: the caller's token feeds our own stop source.
  std::stop_callback<ForwardStop> forward(token, ForwardStop{s});
  std::stop_callback<PostCancel> onCancel(s->cancelSource.get_token(), PostCancel{s});

  if (launch.prelaunchDelaySeconds > 0) {
    co_await sleepFor(clock_, secondsToDuration(launch.prelaunchDelaySeconds), s->cancelSource.get_token());
  }

  if (!s->cancelSource.stop_requested()) {
    auto* process = new QProcess;
    s->process = process;
    process->setProgram(launch.executable);
    process->setArguments(launch.arguments);
    process->setWorkingDirectory(launch.currentDirectory);
    process->setProcessEnvironment(
        toProcessEnvironment(launch.environment ? *launch.environment : launchEnvironment(currentEnvironment())));
    process->setStandardInputFile(QProcess::nullDevice());
    // Its own session and process group, so the whole tree can be stopped by group id.
    process->setChildProcessModifier([] { ::setsid(); });

    std::weak_ptr<State> weak = s;
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [weak, process] {
      if (auto st = weak.lock()) st->stdoutCollector.append(process->readAllStandardOutput());
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [weak, process] {
      if (auto st = weak.lock()) st->stderrCollector.append(process->readAllStandardError());
    });
    Clock* clock = &clock_;
    const Clock::Duration timeout = secondsToDuration(launch.timeoutSeconds);
    QObject::connect(process, &QProcess::started, process, [weak, clock, timeout, onLaunch = launch.onLaunch] {
      auto st = weak.lock();
      if (!st || st->didComplete) return;
      st->didLaunch = true;
      st->noteGroup();
      if (onLaunch) onLaunch();
      st->timeoutTimer = clock->schedule(timeout, [weak] {
        if (auto t = weak.lock()) t->end.send(EndEvent{WorkspaceProcessExecution::Reason::timedOut, 0, {}});
      });
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [weak, process](QProcess::ProcessError error) {
      auto st = weak.lock();
      if (!st || error != QProcess::FailedToStart) return;
      st->end.send(EndEvent{WorkspaceProcessExecution::Reason::failedToStart, 0, process->errorString()});
      st->reaped.send(true);
    });
    QObject::connect(process, &QProcess::finished, process, [weak](int exitCode, QProcess::ExitStatus) {
      auto st = weak.lock();
      if (!st) return;
      // For a child ended by a signal QProcess reports the signal number, like a termination status.
      st->end.send(EndEvent{WorkspaceProcessExecution::Reason::exited, exitCode, {}});
      st->reaped.send(true);
    });
    process->start();
  } else {
    endTx.send(EndEvent{WorkspaceProcessExecution::Reason::cancelled, 0, {}});
  }

  std::optional<EndEvent> ended = co_await endRx.wait();
  const EndEvent event = ended ? *ended : EndEvent{};
  s->didComplete = true;
  if (s->timeoutTimer) clock_.cancel(std::exchange(s->timeoutTimer, 0));

  const bool stopTree = event.reason == WorkspaceProcessExecution::Reason::cancelled ||
                        event.reason == WorkspaceProcessExecution::Reason::timedOut;
  if (stopTree && s->process && s->process->state() != QProcess::NotRunning) {
    s->signalGroup(SIGTERM);
    co_await sleepFor(clock_, killGrace_, {});
    s->signalGroup(SIGKILL);
    const Clock::TimerId giveUp = clock_.schedule(exitWait_, [weak = std::weak_ptr<State>(s)] {
      if (auto st = weak.lock()) st->reaped.send(false);
    });
    co_await reapedRx.wait();
    clock_.cancel(giveUp);
  }

  if (s->process && s->didLaunch) {
    s->stdoutCollector.append(s->process->readAllStandardOutput());
    s->stderrCollector.append(s->process->readAllStandardError());
  }
  s->releaseProcess();
  s->end = {};
  s->reaped = {};

  switch (event.reason) {
    case WorkspaceProcessExecution::Reason::exited:
      co_return WorkspaceProcessExecution::exited(event.status, s->stdoutCollector.stringValue(),
                                                  s->stderrCollector.stringValue());
    case WorkspaceProcessExecution::Reason::failedToStart:
      co_return WorkspaceProcessExecution::failedToStart(event.error);
    case WorkspaceProcessExecution::Reason::timedOut:
      co_return WorkspaceProcessExecution::timedOut(s->stdoutCollector.stringValue(), s->stderrCollector.stringValue());
    case WorkspaceProcessExecution::Reason::cancelled:
      break;
  }
  if (!s->didLaunch) co_return WorkspaceProcessExecution::cancelled();
  co_return WorkspaceProcessExecution::cancelled(s->stdoutCollector.stringValue(), s->stderrCollector.stringValue());
}

int WorkspaceProcessRunner::childrenBeingReaped() { return reapingCount; }

QStringList WorkspaceProcessRunner::nodeBinPathCandidates(const FileProbe& files) {
  const QString home = files.homeFolder();
  QStringList candidates = {
      QStringLiteral("/opt/homebrew/bin"),
      QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
      QStringLiteral("/usr/local/bin"),
      pathInFolder(home, QStringLiteral(".nodebrew/current/bin")),
      QStringLiteral("/opt/homebrew/var/nodebrew/current/bin"),
  };
  for (const QString& version : nvmNodeVersionFolders(files)) candidates.push_back(pathInFolder(version, "bin"));
  QStringList existing;
  for (const QString& c : candidates)
    if (files.exists(c)) existing.push_back(c);
  return existing;
}

EnvironmentMap WorkspaceProcessRunner::launchEnvironment(const EnvironmentMap& base, const FileProbe& files) {
  const auto found = base.constFind(QStringLiteral("PATH"));
  const QString oldPath = found != base.cend() ? found.value() : QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
  QStringList entries = nodeBinPathCandidates(files);
  entries += oldPath.split(':');
  QStringList path;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    // A relative entry (an empty one included) would search whatever folder the child runs in.
    if (!entry.startsWith('/') || seen.contains(entry)) continue;
    seen.insert(entry);
    path.push_back(entry);
  }
  EnvironmentMap result = base;
  result.insert(QStringLiteral("PATH"), path.join(':'));
  return result;
}

}  // namespace kestrin
