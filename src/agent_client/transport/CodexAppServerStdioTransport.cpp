#include "agent_client/transport/CodexAppServerStdioTransport.h"

#include <string_view>
#include <utility>

#include "agent_client/transport/CodexAppServerLineQueue.h"
#include "agent_client/transport/CodexAppServerLineSplitter.h"
#include "platform/process/ChildProcess.h"
#include "support/Text.h"

namespace kestrin {

// The child runs through the child-process service. Its output comes through a pipe of the
// service's own rather than QProcess's: QProcess reports the end of its output only when the
// child exits, and a child that closes its output early, or a grandchild that keeps it open after
// the child is gone, must still end the read.
struct CodexAppServerStdioTransport::Shared {
  std::shared_ptr<CodexAppServerLineQueue> queue = std::make_shared<CodexAppServerLineQueue>();
  CodexAppServerLineSplitter lines;
  bool terminated = false;
  // Last, so it goes first: a child still running when the shared state goes (a start abandoned
  // at any point) is killed with its group and reaped; its output no longer reaches us.
  ChildProcess child;

  Shared(ChildProcessOptions options, std::size_t maxLineBytes) : lines(maxLineBytes), child(options) {
    // Output is taken from the pipe only while a reader waits for a line that is not queued yet.
    // Whatever the child writes beyond that waits in the pipe, and once the pipe is full the
    // child waits in its write: a peer that floods while nobody reads cannot grow our memory
    // beyond one read chunk and one line.
    child.pauseOutput(ChildStream::standardOutput);
    queue->setDemandHandler([this](bool wanted) {
      if (wanted)
        child.resumeOutput(ChildStream::standardOutput);
      else
        child.pauseOutput(ChildStream::standardOutput);
    });
  }
  ~Shared() { queue->setDemandHandler({}); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  void takeBytes(std::string_view bytes) {
    if (lines.tooLong()) return;  // already failed; the rest of the output is dropped
    lines.append(bytes);
    for (;;) {
      CodexAppServerLineSplitter::Next next = lines.next();
      switch (next.status) {
        case CodexAppServerLineSplitter::Status::line:
          queue->push(std::move(next.line));
          continue;
        case CodexAppServerLineSplitter::Status::needMore:
          return;
        case CodexAppServerLineSplitter::Status::tooLong:
          rejectLongLine();
          return;
      }
    }
  }

  void rejectLongLine() {
    queue->fail(CodexAppServerStdioTransportError(
        CodexAppServerStdioTransportError::Kind::lineTooLong,
        "Codex App Server sent a line longer than " + std::to_string(lines.maxLineBytes()) + " bytes."));
  }

  // The output is over: a partial last line is still a line. After a read error, or an over-long
  // line, the queue keeps its first error and takes no more lines.
  void endOutput(const QString& error) {
    if (!error.isEmpty())
      queue->fail(CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::readFailed,
                                                    "Codex App Server output could not be read: " + text::toStd(error)));
    if (std::optional<std::string> last = lines.finish()) queue->push(std::move(*last));
    queue->end();
  }
};

namespace {

QStringList toQStringList(const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& item : items) list << text::toQString(item);
  return list;
}

struct TakeOutput {
  CodexAppServerStdioTransport::Shared* shared;
  void operator()(ChildStream, std::string_view bytes) const { shared->takeBytes(bytes); }
};

struct EndOutput {
  CodexAppServerStdioTransport::Shared* shared;
  void operator()(ChildStream, const QString& error) const { shared->endOutput(error); }
};

}  // namespace

Task<std::unique_ptr<CodexAppServerStdioTransport>> CodexAppServerStdioTransport::start(Launch launch,
                                                                                       std::stop_token token) {
  ChildProcessOptions options;
  options.clock = launch.clock;
  options.killGrace = launch.killGrace;
  auto shared = std::make_shared<Shared>(options, launch.maxLineBytes);

  ChildProcessLaunch child;
  child.program = text::toQString(launch.program);
  child.arguments = toQStringList(launch.arguments);
  child.workingDirectory = text::toQString(launch.workingDirectory);
  if (launch.environment) {
    EnvironmentMap environment;
    for (const auto& [key, value] : *launch.environment) environment.insert(text::toQString(key), text::toQString(value));
    child.environment = std::move(environment);
  }
  child.input = ChildInput::pipe;
  child.standardOutput = ChildOutput::read;
  // The agent's diagnostics are not ours to show.
  child.standardError = ChildOutput::discard;
  // The service hands out output only while the shared state holds the child, so a plain
  // pointer cannot outlive it.
  child.onOutput = TakeOutput{shared.get()};
  child.onOutputEnd = EndOutput{shared.get()};

  // If this task is destroyed while it waits, `shared` goes with it and takes the child along.
  const ChildStart started = co_await shared->child.start(std::move(child), std::move(token));
  switch (started.outcome) {
    case ChildStart::Outcome::started:
      break;
    case ChildStart::Outcome::failedToStart:
      throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::launchFailed,
                                              text::toStd(started.error));
    case ChildStart::Outcome::cancelled:
      co_return nullptr;
  }
  co_return std::unique_ptr<CodexAppServerStdioTransport>(new CodexAppServerStdioTransport(std::move(shared)));
}

CodexAppServerStdioTransport::CodexAppServerStdioTransport(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)) {}

CodexAppServerStdioTransport::~CodexAppServerStdioTransport() {
  Shared& s = *shared_;
  // No signal: the agent exits at the end of its input, and the reaper collects it then.
  s.child.releaseWithInputClosed();
  // A reader still waiting (the caller let go of the transport first) learns the output is over.
  s.queue->close();
}

void CodexAppServerStdioTransport::send(std::string line) {
  Shared& s = *shared_;
  if (s.terminated || !s.child.isWritable())
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed,
                                            "Codex App Server is not running.");
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (const std::optional<QString> error = s.child.write(line))
    throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed, text::toStd(*error));
}

Task<CodexAppServerLineRead> CodexAppServerStdioTransport::nextLine(std::stop_token token) {
  return CodexAppServerLineQueue::read(shared_->queue, std::move(token));
}

void CodexAppServerStdioTransport::terminate() {
  Shared& s = *shared_;
  if (s.terminated) return;
  s.terminated = true;
  s.queue->close();
  s.child.closeInput();
  s.child.terminate();  // one SIGTERM, SIGKILL after the grace
}

long long CodexAppServerStdioTransport::processId() const { return shared_->child.processId(); }

std::size_t CodexAppServerStdioTransport::bufferedBytes() const {
  return shared_->queue->queuedBytes() + shared_->lines.bufferedBytes();
}

bool CodexAppServerStdioTransport::hasExited() const { return shared_->child.hasExited(); }

}  // namespace kestrin
