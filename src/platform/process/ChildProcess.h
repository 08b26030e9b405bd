#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/process/ProcessEnvironment.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

// Where a child's standard input comes from: /dev/null, or a pipe the owner writes to.
enum class ChildInput { null, pipe };
// Where one of a child's output streams goes: /dev/null, or a pipe of ours that is read as the
// child writes and handed out in chunks.
enum class ChildOutput { discard, read };
enum class ChildStream { standardOutput, standardError };

// What to start and how to connect it.
struct ChildProcessLaunch {
  QString program;
  QStringList arguments;
  // Empty: the application's own working folder.
  QString workingDirectory;
  // The child's whole environment; nothing means the application's own.
  std::optional<EnvironmentMap> environment;
  ChildInput input = ChildInput::null;
  ChildOutput standardOutput = ChildOutput::read;
  ChildOutput standardError = ChildOutput::discard;
  // Each chunk read from a stream, on the main thread. Must not destroy the ChildProcess.
  std::function<void(ChildStream, std::string_view)> onOutput;
  // Once per read stream when its output is over: at its end of file, or when the child has
  // exited (a grandchild that holds the pipe open cannot hold the output), or when reading fails
  // (error: why; empty otherwise). Must not destroy the ChildProcess.
  std::function<void(ChildStream, QString error)> onOutputEnd;
};

// How a child that ran ended.
struct ChildExit {
  // The exit code, or the signal number when a signal ended the child.
  int status = 0;
  bool signalled = false;
};

// How a start ended: the child runs, it could not be started (error: the platform's reason), or
// the start was cancelled (the child, if any, is being killed).
struct ChildStart {
  enum class Outcome { started, failedToStart, cancelled };
  Outcome outcome = Outcome::cancelled;
  QString error;
};

struct ChildProcessOptions {
  // Time for the kill escalation and the wait for a killed child. nullptr: Clock::system().
  // It must outlive the ChildProcess.
  Clock* clock = nullptr;
  // After terminate()'s SIGTERM the group gets this long before SIGKILL.
  Clock::Duration killGrace = std::chrono::seconds(3);
  // How long stop() waits for a killed child to be reaped before it gives up (a child stuck in
  // the kernel must not hang its owner); the reaper still collects it later.
  Clock::Duration exitWait = std::chrono::seconds(5);
};

// The one way Kestrin runs a child process. The child leads its own process group, so stopping it
// reaches everything it started; it is reaped without ever blocking the main thread, and one that
// is still running when its owner lets go is collected by a reaper, so neither a zombie nor a
// waiting destructor is left behind. Every wait is awaitable and cancellable; all of it runs on
// the main thread.
class ChildProcess {
 public:
  // The most read from one stream before the event loop gets a turn (and what is drained from a
  // pipe after the child exited), so a child that writes without pause cannot starve the loop.
  static constexpr std::size_t kReadBudgetBytes = std::size_t{1} << 20;

  explicit ChildProcess(ChildProcessOptions options = {});
  // A child still running gets SIGKILL (to its whole group) and is left to the reaper, unless
  // releaseWithInputClosed() let it go first.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child and completes once it runs or failed to. One start per ChildProcess; a
  // second one fails. A token stopped before the start starts nothing; stopped during it, it
  // kills the child; both give `cancelled`. The task may outlive the ChildProcess; destroying it
  // leaves the child to its owner.
  Task<ChildStart> start(ChildProcessLaunch launch, std::stop_token token = {});
  // Completes when the child has exited and been reaped, after its output has been handed out.
  // Nothing when token stops first, or when no child ever ran.
  Task<std::optional<ChildExit>> exited(std::stop_token token = {});
  // Stops the whole group: SIGTERM, SIGKILL after the grace, then waits for the child to be
  // reaped (at most exitWait). The exit, or nothing when the child had not started or the wait
  // gave up. A child that has already been reaped is left alone.
  Task<std::optional<ChildExit>> stop();

  // SIGTERM to the group once, and SIGKILL after the grace on the clock. Nothing when the child
  // is not running.
  void terminate();
  // SIGKILL to the group now. Nothing when the child is not running.
  void kill();

  // Stops taking one read stream's output: what the child writes next stays in the pipe, and a
  // child that fills the pipe waits in its write, so a fast writer is held back by the reader
  // instead of growing our memory. May be called before start(). The child's exit still drains
  // what is left in the pipe (at most one read budget) and ends the stream.
  void pauseOutput(ChildStream stream);
  // Reads that stream again as the child writes.
  void resumeOutput(ChildStream stream);

  // True while the child runs with its input pipe open and no write has failed.
  bool isWritable() const;
  // Queues data for the child's input (written as the pipe takes it). The failure's text, if any.
  std::optional<QString> write(std::string_view data);
  // The child sees the end of its input once what was queued is written.
  void closeInput();
  // Lets go of a child without a signal: its input is closed, its output no longer read, and the
  // reaper collects it when it exits on its own. The ChildProcess is empty afterwards.
  void releaseWithInputClosed();

  // The child's process id while it has not been reaped; 0 otherwise.
  long long processId() const;
  // True unless a child was started and has not been reaped yet.
  bool hasExited() const;

  // Children let go of while still running that have not been reaped yet.
  static std::size_t childrenBeingReaped();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace kestrin
