#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/process/ProcessEnvironment.h"
#include "platform/process/ProcessExecution.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

// What to start: the program, its arguments and working folder, and how long it may take.
struct ProcessRunLaunch {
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

// Runs one outside program to its end through the child-process service and reports how it ended
// and what it wrote. The child gets /dev/null as input; on time-out or cancellation its whole
// group is stopped (SIGTERM, then SIGKILL after a short grace), so nothing it started lives on.
class ProcessRunner {
 public:
  // killGrace: time between SIGTERM and SIGKILL. exitWait: how long to wait for the killed child
  // to be reaped before the run reports anyway (a child stuck in the kernel must not hang us).
  explicit ProcessRunner(Clock& clock = Clock::system(), Clock::Duration killGrace = std::chrono::milliseconds(200),
                         Clock::Duration exitWait = std::chrono::seconds(5));
  ~ProcessRunner();
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;

  // Serves one run. A second run, or a run after cancel(), ends at once with `cancelled` and empty
  // output. Stopping token has the same effect as cancel(). The runner must outlive the run.
  Task<ProcessExecution> run(ProcessRunLaunch launch, std::stop_token token = {});

  // Safe from any thread, any number of times; does nothing once the run has finished.
  void cancel();

  struct State;

 private:
  Clock& clock_;
  Clock::Duration killGrace_;
  Clock::Duration exitWait_;
  std::shared_ptr<State> state_;
};

}  // namespace kestrin
