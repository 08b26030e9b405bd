#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "agent_tools/process/FileProbe.h"
#include "agent_tools/process/ProcessEnvironment.h"
#include "agent_tools/process/WorkspaceProcessExecution.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

// What to start: the program, its arguments and working folder, and how long it may take.
struct WorkspaceProcessLaunch {
  QString executable;
  QStringList arguments;
  QString currentDirectory;
  // Counted from the moment the child is running.
  double timeoutSeconds = 10.0;
  // Waited before the launch; 0 starts at once.
  double prelaunchDelaySeconds = 0.0;
  // Called once, on the main thread, right after a successful launch.
  std::function<void()> onLaunch;
  // The child's environment; nothing means launchEnvironment() of the application's own.
  std::optional<EnvironmentMap> environment;
};

// Runs one outside program as a child and reports how it ended and what it wrote. The child gets
// its own process group and /dev/null as input; on time-out or cancellation the whole group is
// asked to stop, then killed after a short grace, so nothing the child started lives on.
class WorkspaceProcessRunner {
 public:
  // killGrace: time between SIGTERM and SIGKILL. exitWait: how long to wait for the killed child
  // to be reaped before the run reports anyway (a child stuck in the kernel must not hang us).
  explicit WorkspaceProcessRunner(Clock& clock = Clock::system(),
                                  Clock::Duration killGrace = std::chrono::milliseconds(200),
                                  Clock::Duration exitWait = std::chrono::seconds(5));
  ~WorkspaceProcessRunner();
  WorkspaceProcessRunner(const WorkspaceProcessRunner&) = delete;
  WorkspaceProcessRunner& operator=(const WorkspaceProcessRunner&) = delete;

  // Serves one run. A second run, or a run after cancel(), ends at once with `cancelled` and empty
  // output. Stopping token has the same effect as cancel(). The runner must outlive the run.
  Task<WorkspaceProcessExecution> run(WorkspaceProcessLaunch launch, std::stop_token token = {});

  // Safe from any thread, any number of times; does nothing once the run has finished.
  void cancel();

  // base with PATH extended by the folders where node and other tools get installed, ahead of
  // base's own PATH ("/usr/bin:/bin:/usr/sbin:/sbin" when it has none). Empty, relative and
  // repeated entries are left out. Every other variable is copied unchanged.
  static EnvironmentMap launchEnvironment(const EnvironmentMap& base, const FileProbe& files = FileProbe::local());
  // The tool folders that exist, in the order they go on PATH.
  static QStringList nodeBinPathCandidates(const FileProbe& files = FileProbe::local());

  // Children of destroyed runners that were killed and are not reaped yet.
  static int childrenBeingReaped();

  struct State;

 private:
  Clock& clock_;
  Clock::Duration killGrace_;
  Clock::Duration exitWait_;
  std::shared_ptr<State> state_;
};

}  // namespace kestrin
