#pragma once
// The six tools of our namespace as the coordinator offers them to every new agent thread, put in
// the tools layer's registry: foreground_app, the four desktop tools, memory_write, and the desktop
// tool suite as the fallback that answers the calls nobody serves. The desktop executor (with its
// cursor orb) is made on the first desktop call and kept, so element ids from one turn's snapshot
// still resolve in a later turn.
//
// The handlers themselves live in the tools layer; the application hands them in as Handlers.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_tools/tools/CodexAppServerToolRegistry.h"
#include "core/stores/CodexAppServerMemoryWorkspacePath.h"
#include "support/Task.h"

namespace kestrin {

class DesktopActionExecuting;

class CompanionAgentTools {
 public:
  using Request = CodexAppServerDynamicToolCallRequest;
  using Result = CodexAppServerDynamicToolCallResult;
  using Spec = CodexAppServerDynamicToolSpec;

  static constexpr const char* kCoordinatorGoneText =
      "CompanionManager is no longer available for desktop tool handling.";

  struct Handlers {
    // foreground_app: its description (listed first) and its handler.
    Spec foregroundSpec;
    std::function<Task<Result>(Request, std::stop_token)> foreground;
    // desktop_snapshot, desktop_action, set_text and screenshot, and the suite that answers them
    // with the one desktop executor.
    std::vector<Spec> desktopSpecs;
    std::function<Task<Result>(Request, std::shared_ptr<DesktopActionExecuting>, std::stop_token)> desktop;
    // memory_write (listed last) and its handler, given the folder of the thread started last.
    std::vector<Spec> memorySpecs;
    std::function<Result(const Request&, const std::optional<QString>& workspacePath)> memory;
    // Makes the desktop executor with its cursor orb as visualizer; called once, on the first
    // desktop tool call.
    std::function<std::shared_ptr<DesktopActionExecuting>()> makeDesktopExecutor;
  };

  explicit CompanionAgentTools(Handlers handlers);
  // The registry's handlers hold this object.
  CompanionAgentTools(const CompanionAgentTools&) = delete;
  CompanionAgentTools& operator=(const CompanionAgentTools&) = delete;

  // The descriptions of a new thread, in the order the agent lists them.
  std::vector<Spec> specs() const { return registry_.specs(); }
  // Answers one call; never throws. desktopAvailable false (the coordinator is gone) answers a
  // call bound for the desktop suite with kCoordinatorGoneText; foreground_app and memory_write
  // do not need it. A call without a namespace never matches foreground_app.
  Task<Result> dispatch(Request request, bool desktopAvailable, std::stop_token token);

  CodexAppServerMemoryWorkspacePath& memoryWorkspacePath() { return memoryWorkspacePath_; }
  // The desktop executor, made on the first call.
  std::shared_ptr<DesktopActionExecuting> desktopExecutor();
  bool hasDesktopExecutor() const { return static_cast<bool>(desktopExecutor_); }

 private:
  // The desktop suite answers the four desktop tools and, as the registry's fallback, every call
  // no other tool matches.
  bool goesToDesktop(const Request& request) const;
  Task<Result> callDesktop(Request request, std::stop_token token);

  Handlers handlers_;
  CodexAppServerToolRegistry registry_;
  CodexAppServerMemoryWorkspacePath memoryWorkspacePath_;
  std::shared_ptr<DesktopActionExecuting> desktopExecutor_;
};

}  // namespace kestrin
