#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "support/MainThread.h"
#include "support/OneShot.h"

namespace kestrin {

namespace {

// Held through a global pointer on purpose: the set lives as long as the application, and its
// entries are reachable, not leaked, when the application quits with a child still running.
std::set<std::shared_ptr<ChildProcess::Core>>& reaping() {
  static auto* set = new std::set<std::shared_ptr<ChildProcess::Core>>();
  return *set;
}

std::size_t streamIndex(ChildStream stream) { return stream == ChildStream::standardOutput ? 0 : 1; }

}  // namespace

struct ChildProcess::Core : std::enable_shared_from_this<Core> {
  // Our end of one output pipe, non-blocking.
  struct Reader {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    bool paused = false;
  };

  Clock* clock = nullptr;
  Clock::Duration killGrace{0};
  Clock::Duration exitWait{0};

  QProcess* process = nullptr;
  std::unique_ptr<QObject> context;  // receiver of the process's signals; goes before the process
  std::array<Reader, 2> readers;
  std::function<void(ChildStream, std::string_view)> onOutput;
  std::function<void(ChildStream, QString)> onOutputEnd;
  bool inputPipe = false;

  // The child's process group, known once the child has run setsid. Its id stays reserved while
  // any member lives, so signalling it reaches what the child started and nothing else, even after
  // the child itself is gone.
  pid_t group = 0;
  bool begun = false;
  std::optional<ChildStart> startResult;
  bool reaped = false;  // no child of ours is left unreaped (none ran, or it has been collected)
  std::optional<ChildExit> exit;
  bool inputClosed = false;
  bool writeFailed = false;
  bool termSent = false;
  bool killSent = false;
  bool inReaper = false;
  // Waits in progress; each is woken (and dropped) on any change above.
  std::vector<OneShotSender<bool>> watchers;

  ~Core() {
    closeReaders();
    context.reset();
    if (!process) return;
    process->disconnect();
    // Only a child nobody could hand to the reaper is still running here; after SIGKILL the
    // process object's wait for it is short.
    if (process->state() != QProcess::NotRunning) signal(SIGKILL);
    delete process;
  }

  bool running() const { return process && process->state() != QProcess::NotRunning; }

  void notify() {
    std::vector<OneShotSender<bool>> woken = std::exchange(watchers, {});
    for (auto& sender : woken) sender.send(true);
  }

  void signal(int sig) {
    const bool unreaped = running() && process->processId() > 0;
    if (group == 0 && unreaped) {
      // Before the child has run setsid it is alone; only the child itself can be signalled.
      const auto pid = static_cast<pid_t>(process->processId());
      if (::getpgid(pid) == pid) group = pid;
    }
    if (group > 0 && ::kill(-group, sig) == 0) return;
    // While the process object has not reaped the child, its pid cannot belong to anybody else.
    if (unreaped) ::kill(static_cast<pid_t>(process->processId()), sig);
  }

  void terminate() {
    if (!running() || termSent) return;
    termSent = true;
    signal(SIGTERM);
    // The escalation holds the core: it reaches the group even when the owner has gone.
    clock->schedule(killGrace, [self = shared_from_this()] { self->escalate(); });
  }

  void escalate() {
    signal(SIGKILL);
    killSent = true;
    notify();
  }

  void kill() {
    if (!running()) return;
    signal(SIGKILL);
    killSent = true;
    notify();
  }

  void closeInput() {
    if (!process || inputClosed || !inputPipe) return;
    inputClosed = true;
    process->closeWriteChannel();
  }

  bool isWritable() const {
    return inputPipe && !inputClosed && !writeFailed && process && process->state() == QProcess::Running &&
           process->isWritable();
  }

  void closeReader(Reader& reader) {
    reader.notifier.reset();
    if (reader.fd >= 0) ::close(std::exchange(reader.fd, -1));
  }

  void closeReaders() {
    for (Reader& reader : readers) closeReader(reader);
  }

  void endReader(ChildStream stream, const QString& error) {
    Reader& reader = readers[streamIndex(stream)];
    if (reader.fd < 0) return;
    closeReader(reader);
    if (onOutputEnd) onOutputEnd(stream, error);
  }

  // Reads what the pipe holds now, up to the budget, and stops early once the stream is paused
  // (the owner may pause it from onOutput) unless `drain` says the child has gone. At end of file
  // the stream is over.
  void read(ChildStream stream, bool drain = false) {
    Reader& reader = readers[streamIndex(stream)];
    char chunk[65536];
    std::size_t taken = 0;
    while (reader.fd >= 0 && (drain || !reader.paused) && taken < kReadBudgetBytes) {
      const ssize_t n = ::read(reader.fd, chunk, sizeof chunk);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        if (onOutput) onOutput(stream, std::string_view(chunk, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      endReader(stream, n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString());
      return;
    }
  }

  void listen(ChildStream stream) {
    Reader& reader = readers[streamIndex(stream)];
    reader.notifier = std::make_unique<QSocketNotifier>(reader.fd, QSocketNotifier::Read);
    Core* self = this;
    QObject::connect(reader.notifier.get(), &QSocketNotifier::activated, context.get(),
                     [self, stream] { self->read(stream); });
    if (reader.paused) reader.notifier->setEnabled(false);
  }

  void setPaused(ChildStream stream, bool paused) {
    Reader& reader = readers[streamIndex(stream)];
    if (reader.paused == paused) return;
    reader.paused = paused;
    // Level-triggered: once enabled again it fires for whatever waits in the pipe.
    if (reader.notifier) reader.notifier->setEnabled(!paused);
  }

  void settleStart(ChildStart result) {
    if (!startResult) startResult = std::move(result);
  }

  void markReaped() {
    reaped = true;
    if (!inReaper) return;
    // Not from inside the process object's own signal: the core deletes it.
    postToMain([self = shared_from_this()] { reaping().erase(self); });
  }

  // The child is gone: take what it left in the pipes, then end its output even when a
  // grandchild still holds a pipe open (its end of file would never come).
  void finished(int exitCode, QProcess::ExitStatus status) {
    for (ChildStream stream : {ChildStream::standardOutput, ChildStream::standardError}) {
      read(stream, true);
      endReader(stream, QString());
    }
    // For a child ended by a signal the process object reports the signal number.
    exit = ChildExit{exitCode, status == QProcess::CrashExit};
    settleStart(ChildStart{ChildStart::Outcome::started, {}});
    markReaped();
    notify();
  }

  void failed(QProcess::ProcessError error) {
    if (error == QProcess::WriteError) writeFailed = true;
    if (error != QProcess::FailedToStart) return;
    settleStart(ChildStart{ChildStart::Outcome::failedToStart, process->errorString()});
    // The process object has collected the child that could not run.
    for (ChildStream stream : {ChildStream::standardOutput, ChildStream::standardError}) endReader(stream, QString());
    markReaped();
    notify();
  }

  void failBeforeStart(const QString& reason) {
    closeReaders();
    settleStart(ChildStart{ChildStart::Outcome::failedToStart, reason});
    reaped = true;
  }

  void begin(ChildProcessLaunch launch) {
    begun = true;
    onOutput = std::move(launch.onOutput);
    onOutputEnd = std::move(launch.onOutputEnd);
    inputPipe = launch.input == ChildInput::pipe;

    // The child's ends of our output pipes, to be put on its fd 1 and 2.
    std::array<int, 2> childEnds = {-1, -1};
    const std::array<ChildOutput, 2> modes = {launch.standardOutput, launch.standardError};
    for (std::size_t i = 0; i < 2; ++i) {
      if (modes[i] != ChildOutput::read) continue;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        for (int end : childEnds)
          if (end >= 0) ::close(end);
        failBeforeStart(reason);
        return;
      }
      ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
      readers[i].fd = fds[0];
      childEnds[i] = fds[1];
    }

    process = new QProcess();
    context = std::make_unique<QObject>();
    process->setProgram(launch.program);
    process->setArguments(launch.arguments);
    if (!launch.workingDirectory.isEmpty()) process->setWorkingDirectory(launch.workingDirectory);
    if (launch.environment) process->setProcessEnvironment(toProcessEnvironment(*launch.environment));
    if (!inputPipe) process->setStandardInputFile(QProcess::nullDevice());
    // Our pipes replace /dev/null in the child. Qt 6.4 reports the end of a child's output only
    // when the child exits; our own pipe ends when the child closes it.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const int out = childEnds[0];
    const int err = childEnds[1];
    process->setChildProcessModifier([out, err] {
      // Its own session and process group, so the whole tree can be stopped by group id.
      ::setsid();
      if (out >= 0) ::dup2(out, STDOUT_FILENO);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
    });

    Core* self = this;
    QObject::connect(process, &QProcess::started, context.get(), [self] {
      self->group = static_cast<pid_t>(self->process->processId());  // setsid ran before exec
      self->settleStart(ChildStart{ChildStart::Outcome::started, {}});
      self->notify();
    });
    QObject::connect(process, &QProcess::errorOccurred, context.get(),
                     [self](QProcess::ProcessError error) { self->failed(error); });
    QObject::connect(process, &QProcess::finished, context.get(),
                     [self](int exitCode, QProcess::ExitStatus status) { self->finished(exitCode, status); });
    for (ChildStream stream : {ChildStream::standardOutput, ChildStream::standardError})
      if (readers[streamIndex(stream)].fd >= 0) listen(stream);

    process->start(inputPipe ? QIODevice::WriteOnly : QIODevice::ReadOnly);
    // The child has its copies (start() forks before it returns).
    for (int end : childEnds)
      if (end >= 0) ::close(end);
  }
};

namespace {

using Core = ChildProcess::Core;

// Waits for the next change of the core; false when token stopped first.
Task<bool> nextChange(std::shared_ptr<Core> core, std::stop_token token) {
  auto [sender, receiver] = makeOneShot<bool>();
  std::erase_if(core->watchers, [](const OneShotSender<bool>& s) { return !s.isOpen(); });
  core->watchers.push_back(std::move(sender));
  const std::optional<bool> woken = co_await receiver.wait(std::move(token));
  co_return woken.has_value();
}

Task<ChildStart> startChild(std::shared_ptr<Core> core, ChildProcessLaunch launch, std::stop_token token) {
  if (core->begun) co_return ChildStart{ChildStart::Outcome::failedToStart, QStringLiteral("The child was already started.")};
  if (token.stop_requested()) co_return ChildStart{};
  core->begin(std::move(launch));
  while (!core->startResult) {
    const bool changed = co_await nextChange(core, token);
    if (!changed) {
      core->kill();
      co_return ChildStart{};
    }
  }
  co_return *core->startResult;
}

Task<std::optional<ChildExit>> waitForExit(std::shared_ptr<Core> core, std::stop_token token) {
  while (!core->reaped && core->begun) {
    const bool changed = co_await nextChange(core, token);
    if (!changed) co_return std::nullopt;
  }
  co_return core->exit;
}

struct GiveUp {
  std::stop_source source;
  void operator()() { source.request_stop(); }
};

Task<std::optional<ChildExit>> stopChild(std::shared_ptr<Core> core) {
  if (!core->begun || core->reaped) co_return core->exit;
  core->terminate();
  // The whole grace passes even when the child itself goes at SIGTERM: what it started may not.
  while (core->termSent && !core->killSent) {
    co_await nextChange(core, {});
  }
  GiveUp giveUp;
  const Clock::TimerId timer = core->clock->schedule(core->exitWait, giveUp);
  while (!core->reaped) {
    const bool changed = co_await nextChange(core, giveUp.source.get_token());
    if (!changed) break;
  }
  core->clock->cancel(timer);
  co_return core->exit;
}

// What a ChildProcess holds after it let go of its child: a start fails, waits end at once.
std::shared_ptr<Core> spentCore() {
  auto core = std::make_shared<Core>();
  core->clock = &Clock::system();
  core->begun = true;
  core->reaped = true;
  return core;
}

// Lets go of a core: no more output is read or handed out, and a child still running either
// gets SIGKILL or is left to exit by itself; the reaper keeps it until it is collected.
void release(std::shared_ptr<Core> core, bool kill) {
  core->onOutput = nullptr;
  core->onOutputEnd = nullptr;
  core->closeReaders();
  if (kill) core->kill();
  if (!core->running()) return;
  core->inReaper = true;
  reaping().insert(std::move(core));
}

}  // namespace

ChildProcess::ChildProcess(ChildProcessOptions options) : core_(std::make_shared<Core>()) {
  core_->clock = options.clock ? options.clock : &Clock::system();
  core_->killGrace = options.killGrace;
  core_->exitWait = options.exitWait;
}

ChildProcess::~ChildProcess() {
  if (core_) release(std::move(core_), true);
}

Task<ChildStart> ChildProcess::start(ChildProcessLaunch launch, std::stop_token token) {
  return startChild(core_ ? core_ : spentCore(), std::move(launch), std::move(token));
}

Task<std::optional<ChildExit>> ChildProcess::exited(std::stop_token token) {
  return waitForExit(core_ ? core_ : spentCore(), std::move(token));
}

Task<std::optional<ChildExit>> ChildProcess::stop() { return stopChild(core_ ? core_ : spentCore()); }

void ChildProcess::terminate() {
  if (core_) core_->terminate();
}

void ChildProcess::kill() {
  if (core_) core_->kill();
}

void ChildProcess::pauseOutput(ChildStream stream) {
  if (core_) core_->setPaused(stream, true);
}

void ChildProcess::resumeOutput(ChildStream stream) {
  if (core_) core_->setPaused(stream, false);
}

bool ChildProcess::isWritable() const { return core_ && core_->isWritable(); }

std::optional<QString> ChildProcess::write(std::string_view data) {
  if (!isWritable()) return QStringLiteral("The child's input is closed.");
  const qint64 written = core_->process->write(data.data(), static_cast<qint64>(data.size()));
  if (written != static_cast<qint64>(data.size())) return core_->process->errorString();
  return std::nullopt;
}

void ChildProcess::closeInput() {
  if (core_) core_->closeInput();
}

void ChildProcess::releaseWithInputClosed() {
  if (!core_) return;
  core_->closeInput();
  release(std::move(core_), false);
}

long long ChildProcess::processId() const {
  return core_ && core_->running() ? static_cast<long long>(core_->process->processId()) : 0;
}

bool ChildProcess::hasExited() const { return !core_ || !core_->running(); }

std::size_t ChildProcess::childrenBeingReaped() { return reaping().size(); }

}  // namespace kestrin
