#pragma once
// Holds the one agent executor every turn of the coordinator runs on: made on first use, kept for
// the coordinator's life and, while a cancelled turn still unwinds through it, a little longer.

#include <chrono>
#include <memory>
#include <vector>

#include "agent_client/CodexAppServerExecutor.h"
#include "agent_client/CodexAppServerSessionStore.h"
#include "support/Clock.h"
#include "support/Spawn.h"

namespace kestrin {

class DefaultsStore;

class CompanionAgentExecutorHost {
 public:
  struct Options {
    // How long one agent turn may run before it is interrupted.
    std::chrono::milliseconds turnTimeout{300'000};
    // How long an interrupted turn gets to end before its connection is dropped.
    std::chrono::milliseconds interruptGrace{5'000};
    Clock* clock = nullptr;  // none: the real clock
    // Starts the agent child. None: the agent executable in app-server mode, found and launched
    // with the user's settings (or the locator's defaults when there are none).
    CodexAppServerSessionStore::TransportFactory makeTransport;
    DefaultsStore* defaults = nullptr;
    // Where the executor sends approvals and progress; both must cope with their receiver gone.
    CodexAppServerExecutor::ApprovalHandler approvalHandler;
    CodexAppServerExecutor::ProgressHandler progressHandler;
    // The tools, developer instructions and configuration of a new thread, the tool calls, and
    // the trace, transport and session reports, as the executor takes them.
    std::function<std::vector<CodexAppServerDynamicToolSpec>()> dynamicToolSpecsResolver;
    CodexAppServerSessionStore::DeveloperInstructionsResolver developerInstructionsResolver;
    std::function<CodexAppServerMessage()> configOverridesResolver;
    CodexAppServerExecutor::DynamicToolHandler dynamicToolHandler;
    CodexAppServerSessionStore::TraceHandler traceHandler;
    CodexAppServerSessionStore::TransportReadyHandler onTransportReady;
    CodexAppServerSessionStore::LifecycleHandler onSessionLifecycleEvent;
  };

  explicit CompanionAgentExecutorHost(Options options);
  ~CompanionAgentExecutorHost();
  CompanionAgentExecutorHost(const CompanionAgentExecutorHost&) = delete;
  CompanionAgentExecutorHost& operator=(const CompanionAgentExecutorHost&) = delete;

  // The executor, made on the first call.
  CodexAppServerExecutor& executor();
  bool hasExecutor() const { return static_cast<bool>(executor_); }
  // The executor when it has been made, shared so a task that uses it later keeps it alive.
  std::shared_ptr<CodexAppServerExecutor> sharedExecutorIfMade() const { return executor_; }
  // The next turn starts a new thread (its instructions are read afresh). Makes no executor.
  void dropSession();
  // Keeps the executor alive until task has finished, should this host go first: a cancelled
  // turn still unwinds through it. Every task that may run a turn is handed over here, also one
  // already cancelled and forgotten by its owner.
  void outliveWith(SpawnHandle task);

 private:
  Options options_;
  // Shared so a turn still unwinding when the host goes away keeps it alive.
  std::shared_ptr<CodexAppServerExecutor> executor_;
  std::vector<SpawnHandle> turnTasks_;
};

}  // namespace kestrin
