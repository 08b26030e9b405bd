#include "agent_client/CodexAppServerStdioTransport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <utility>

#include "agent_client/CodexAppServerLineQueue.h"
#include "agent_client/CodexAppServerProcessReaper.h"
#include "support/OneShot.h"
#include "support/Text.h"

namespace kestrin {

// The child's output comes through a pipe of our own rather than QProcess's: QProcess reports
// the end of its output only when the child exits, and a child that closes its output early, or a
// grandchild that keeps it open after the child is gone, must still end the read.
struct CodexAppServerStdioTransport::Shared {
  QProcess* process = nullptr;  // owned until the transport hands it to the reaper
  std::unique_ptr<QObject> context;  // receiver of the process's signals; gone with the transport
  std::shared_ptr<CodexAppServerLineQueue> queue = std::make_shared<CodexAppServerLineQueue>();
  int outputFd = -1;  // our end of the child's standard output, non-blocking
  std::unique_ptr<QSocketNotifier> outputNotifier;
  Clock* clock = nullptr;
  std::chrono::milliseconds killGrace{0};
  std::size_t maxLineBytes = 0;
  std::string partial;   // bytes after the last line feed
  bool tooLong = false;  // a line broke the cap: the rest of the output is dropped
  bool terminated = false;
  bool writeFailed = false;

  ~Shared() { closeOutput(); }

  // Reads what the pipe holds now. At end of file the output is over.
  void readOutput() {
    if (outputFd < 0) return;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(outputFd, chunk, sizeof chunk);
      if (n > 0) {
        takeBytes(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0)
        queue->fail(CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::readFailed,
                                                      std::string("Codex App Server output could not be read: ") +
                                                          std::strerror(errno)));
      endOutput();
      return;
    }
  }

  void takeBytes(const char* data, std::size_t size) {
    if (tooLong) return;
    std::size_t start = 0;
    while (start < size) {
      const void* found = std::memchr(data + start, '\n', size - start);
      if (!found) {
        partial.append(data + start, size - start);
        break;
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      partial.append(data + start, end - start);
      start = end + 1;
      if (!acceptLine()) return;
    }
    if (partial.size() > maxLineBytes) rejectLongLine();
  }

  // Moves the buffered line into the queue. False when it broke the cap.
  bool acceptLine() {
    if (!partial.empty() && partial.back() == '\r') partial.pop_back();
    if (partial.size() > maxLineBytes) {
      rejectLongLine();
      return false;
    }
    std::string line = std::exchange(partial, {});
    queue->push(text::isValidUtf8(line) ? std::move(line) : text::repairUtf8(line));
    return true;
  }

  void rejectLongLine() {
    tooLong = true;
    partial.clear();
    partial.shrink_to_fit();
    queue->fail(CodexAppServerStdioTransportError(
        CodexAppServerStdioTransportError::Kind::lineTooLong,
        "Codex App Server sent a line longer than " + std::to_string(maxLineBytes) + " bytes."));
  }

  void listen() {
    Shared* self = this;
    outputNotifier = std::make_unique<QSocketNotifier>(outputFd, QSocketNotifier::Read);
    QObject::connect(outputNotifier.get(), &QSocketNotifier::activated, context.get(), [self] { self->readOutput(); });
    // The child is gone: take what it left in the pipe, then end the output even when a
    // grandchild still holds the pipe open (its end of file would never come).
    QObject::connect(process, &QProcess::finished, context.get(), [self] {
      self->readOutput();
      self->endOutput();
    });
    QObject::connect(process, &QProcess::errorOccurred, context.get(), [self](QProcess::ProcessError error) {
      if (error == QProcess::WriteError) self->writeFailed = true;
    });
  }

  void closeOutput() {
    outputNotifier.reset();
    if (outputFd >= 0) ::close(std::exchange(outputFd, -1));
  }

  // Lets go of the process: the reaper keeps it until the child has exited.
  void release() {
    context.reset();
    closeOutput();
    if (process) CodexAppServerProcessReaper::adopt(std::exchange(process, nullptr));
  }

  // The output is over: a partial last line is still a line.
  void endOutput() {
    closeOutput();
    if (!tooLong && !partial.empty()) acceptLine();
    queue->end();
  }
};

namespace {

QStringList toQStringList(const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& item : items) list << text::toQString(item);
  return list;
}

}  // namespace

Task<std::unique_ptr<CodexAppServerStdioTransport>> CodexAppServerStdioTransport::start(Launch launch,
                                                                                       std::stop_token token) {
  auto shared = std::make_shared<Shared>();
  auto* process = new QProcess();
  shared->process = process;
  shared->context = std::make_unique<QObject>();
  shared->clock = launch.clock ? launch.clock : &Clock::system();
  shared->killGrace = launch.killGrace;
  shared->maxLineBytes = launch.maxLineBytes;
  process->setProgram(text::toQString(launch.program));
  process->setArguments(toQStringList(launch.arguments));
  if (!launch.workingDirectory.empty()) process->setWorkingDirectory(text::toQString(launch.workingDirectory));
  if (launch.environment) {
    QProcessEnvironment environment;
    for (const auto& [key, value] : *launch.environment) environment.insert(text::toQString(key), text::toQString(value));
    process->setProcessEnvironment(environment);
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    const std::string reason = std::strerror(errno);
    shared->release();
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::launchFailed, reason);
  }
  shared->outputFd = pipeFds[0];
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  const int childOutput = pipeFds[1];
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setChildProcessModifier([childOutput] { ::dup2(childOutput, STDOUT_FILENO); });
  // The agent's diagnostics are not ours to show.
  process->setStandardErrorFile(QProcess::nullDevice());
  shared->listen();

  // Empty: it started; text: why it did not. QProcess always reports one of the two promptly
  // (the exec result comes back through its start-up pipe), so this wait needs no time-out.
  auto [sender, receiver] = makeOneShot<std::optional<std::string>>();
  auto* context = new QObject(process);
  QObject::connect(process, &QProcess::started, context, [sender]() mutable { sender.send(std::nullopt); });
  QObject::connect(process, &QProcess::errorOccurred, context, [sender, process](QProcess::ProcessError error) mutable {
    if (error == QProcess::FailedToStart) sender.send(text::toStd(process->errorString()));
  });
  process->start(QIODevice::WriteOnly);
  ::close(childOutput);  // the child has its copy (start() forks before it returns)
  std::optional<std::optional<std::string>> outcome = co_await receiver.wait(token);
  delete context;
  if (!outcome) {
    if (process->state() != QProcess::NotRunning) process->kill();
    shared->release();
    co_return nullptr;
  }
  if (*outcome) {
    shared->release();
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::launchFailed, **outcome);
  }
  co_return std::unique_ptr<CodexAppServerStdioTransport>(new CodexAppServerStdioTransport(std::move(shared)));
}

CodexAppServerStdioTransport::CodexAppServerStdioTransport(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)) {}

CodexAppServerStdioTransport::~CodexAppServerStdioTransport() {
  Shared& s = *shared_;
  if (s.process) s.process->closeWriteChannel();
  s.release();
  // A reader still waiting (the caller let go of the transport first) learns the output is over.
  s.queue->close();
}

void CodexAppServerStdioTransport::send(std::string line) {
  Shared& s = *shared_;
  if (s.terminated || s.writeFailed || !s.process || s.process->state() != QProcess::Running ||
      !s.process->isWritable())
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed,
                                            "Codex App Server is not running.");
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const qint64 written = s.process->write(line.data(), static_cast<qint64>(line.size()));
  if (written != static_cast<qint64>(line.size()))
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed,
                                            text::toStd(s.process->errorString()));
}

Task<CodexAppServerLineRead> CodexAppServerStdioTransport::nextLine(std::stop_token token) {
  return CodexAppServerLineQueue::read(shared_->queue, std::move(token));
}

void CodexAppServerStdioTransport::terminate() {
  Shared& s = *shared_;
  if (s.terminated) return;
  s.terminated = true;
  s.queue->close();
  if (!s.process) return;
  s.process->closeWriteChannel();
  if (s.process->state() == QProcess::NotRunning) return;
  s.process->terminate();  // one SIGTERM
  QPointer<QProcess> process(s.process);
  s.clock->schedule(s.killGrace, [process] {
    if (process && process->state() != QProcess::NotRunning) process->kill();
  });
}

long long CodexAppServerStdioTransport::processId() const {
  return shared_->process ? static_cast<long long>(shared_->process->processId()) : 0;
}

bool CodexAppServerStdioTransport::hasExited() const {
  return !shared_->process || shared_->process->state() == QProcess::NotRunning;
}

}  // namespace kestrin
