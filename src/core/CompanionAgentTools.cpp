/*
 * Routes the agent's dynamic tool calls to the foreground, memory or desktop handler, and lists
 * the tools offered to a new thread: the foreground spec first, then the desktop specs, then the
 * memory specs. dispatch picks a route from the request's namespace and name. When the chosen
 * handler is missing, it answers with an "Unsupported dynamic tool" failure. The desktop executor
 * is created on the first desktop call and kept for later calls.
 */
#include "core/CompanionAgentTools.h"

#include "agent_tools/desktop/DesktopActionExecuting.h"

namespace kestrin {

namespace {

// Wraps an already known result in a coroutine, so every branch of dispatch returns the same task
// type.
Task<CodexAppServerDynamicToolCallResult> ready(CodexAppServerDynamicToolCallResult result) { co_return result; }

}  // namespace

CompanionAgentTools::CompanionAgentTools(Handlers handlers) : handlers_(std::move(handlers)) {}

std::vector<CompanionAgentTools::Spec> CompanionAgentTools::specs() const {
  std::vector<Spec> all;
  all.push_back(handlers_.foregroundSpec);
  all.insert(all.end(), handlers_.desktopSpecs.begin(), handlers_.desktopSpecs.end());
  all.insert(all.end(), handlers_.memorySpecs.begin(), handlers_.memorySpecs.end());
  return all;
}

CompanionAgentTools::Route CompanionAgentTools::route(const Request& request) const {
  // The foreground tool matches only when the request carries a namespace equal to the spec's and
  // the same name; a request without a namespace never routes here.
  if (request.toolNamespace && request.toolNamespace == handlers_.foregroundSpec.toolNamespace &&
      request.tool == handlers_.foregroundSpec.name) {
    return Route::foreground;
  }
  // Only the memory write tool in this component's own namespace takes the memory route.
  if (request.toolNamespace == std::optional<std::string>(kNamespace) && request.tool == kMemoryWriteTool) {
    return Route::memory;
  }
  // Every other namespace and name falls to the desktop route.
  return Route::desktop;
}

Task<CompanionAgentTools::Result> CompanionAgentTools::dispatch(Request request, bool desktopAvailable,
                                                                std::stop_token token) {
  switch (route(request)) {
    case Route::foreground:
      if (!handlers_.foreground) return ready(unsupported(request));
      return handlers_.foreground(std::move(request), std::move(token));
    case Route::memory:
      if (!handlers_.memory) return ready(unsupported(request));
      // The memory handler runs synchronously with the folder last stored in memoryWorkspacePath_.
      return ready(handlers_.memory(request, memoryWorkspacePath_.value()));
    case Route::desktop:
      break;
  }
  // desktopAvailable is false once the coordinator is gone, and desktop calls then fail with
  // kCoordinatorGoneText before any executor is made.
  if (!desktopAvailable) return ready(Result(false, kCoordinatorGoneText));
  // The factory is tried only when a desktop handler exists, so a missing handler never creates an
  // executor.
  std::shared_ptr<DesktopActionExecuting> executor = handlers_.desktop ? desktopExecutor() : nullptr;
  if (!executor) return ready(unsupported(request));
  return handlers_.desktop(std::move(request), std::move(executor), std::move(token));
}

std::shared_ptr<DesktopActionExecuting> CompanionAgentTools::desktopExecutor() {
  // If makeDesktopExecutor is absent or returns null, the member stays null and the next call
  // tries the factory again.
  if (!desktopExecutor_ && handlers_.makeDesktopExecutor) desktopExecutor_ = handlers_.makeDesktopExecutor();
  return desktopExecutor_;
}

CompanionAgentTools::Result CompanionAgentTools::unsupported(const Request& request) {
  return Result(false, "Unsupported dynamic tool: " + request.displayName());
}

}  // namespace kestrin
