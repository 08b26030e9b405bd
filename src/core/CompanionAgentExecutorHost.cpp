/*
 * Builds the agent executor lazily from the host's options and keeps it alive past the host while
 * turn tasks still run. executor() copies the timings and every handler into the executor's
 * options on the first call and returns the same object after that. outliveWith collects turn
 * tasks and prunes finished ones. The destructor ties a copy of the shared executor to each
 * unfinished task, so the executor's last reference goes only when those tasks end.
 */
#include "core/CompanionAgentExecutorHost.h"

#include "agent_client/CodexAppServerTransportFactory.h"

namespace kestrin {

CompanionAgentExecutorHost::CompanionAgentExecutorHost(Options options) : options_(std::move(options)) {}

CompanionAgentExecutorHost::~CompanionAgentExecutorHost() {
  // A cancelled turn still unwinds through the executor; it goes once every such turn has ended.
  if (!executor_) return;
  // Only unfinished tasks need the extra reference; a finished one can no longer resume into the
  // executor.
  for (const SpawnHandle& task : turnTasks_) {
    // The empty callback exists only for its captured copy of executor_, which holds a reference
    // for as long as the task keeps the callback.
    if (!task.finished()) task.onFinished([keep = executor_] {});
  }
}

void CompanionAgentExecutorHost::outliveWith(SpawnHandle task) {
  // Finished tasks are pruned on each call, so the list holds only tasks that may still be
  // running.
  std::erase_if(turnTasks_, [](const SpawnHandle& held) { return held.finished(); });
  turnTasks_.push_back(std::move(task));
}

CodexAppServerExecutor& CompanionAgentExecutorHost::executor() {
  if (executor_) return *executor_;
  CodexAppServerExecutor::Options options;
  options.turnTimeout = options_.turnTimeout;
  options.timeoutInterruptGrace = options_.interruptGrace;
  options.clock = options_.clock;
  // An injected transport factory wins; otherwise the standard launch is built from the defaults
  // store given in the options.
  options.makeTransport = options_.makeTransport ? options_.makeTransport : CodexAppServerTransportFactory::standardLaunch(options_.defaults);
  options.approvalHandler = options_.approvalHandler;
  options.progressHandler = options_.progressHandler;
  options.dynamicToolSpecsResolver = options_.dynamicToolSpecsResolver;
  options.developerInstructionsResolver = options_.developerInstructionsResolver;
  options.configOverridesResolver = options_.configOverridesResolver;
  options.dynamicToolHandler = options_.dynamicToolHandler;
  options.traceHandler = options_.traceHandler;
  options.onTransportReady = options_.onTransportReady;
  options.onSessionLifecycleEvent = options_.onSessionLifecycleEvent;
  executor_ = std::make_shared<CodexAppServerExecutor>(std::move(options));
  return *executor_;
}

void CompanionAgentExecutorHost::dropSession() {
  if (executor_) executor_->invalidateSession();
}

}  // namespace kestrin
