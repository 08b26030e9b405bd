/*
 * Builds one tool registry from the handed-in Handlers and routes each call through it.
 * foreground_app goes to its own handler, the memory specs go to the memory handler, and the
 * desktop specs and every unmatched call go to the desktop suite. The desktop executor is made
 * lazily and cached in desktopExecutor_, so all desktop calls share it. dispatch refuses
 * desktop-bound calls while the desktop is unavailable, before the registry sees them.
 */
#include "core/requests/CompanionAgentTools.h"

#include <algorithm>

#include "agent_tools/desktop/DesktopActionExecuting.h"

namespace kestrin {

namespace {

// Wraps an already computed result in a Task so a synchronous handler fits the registry's
// coroutine handler type.
Task<CodexAppServerDynamicToolCallResult> ready(CodexAppServerDynamicToolCallResult result) { co_return result; }

}  // namespace

CompanionAgentTools::CompanionAgentTools(Handlers handlers) : handlers_(std::move(handlers)) {
  registry_.add(handlers_.foregroundSpec, handlers_.foreground);
  // These lambdas capture this, which is why the class forbids copying.
  const CodexAppServerToolRegistry::Handler desktop = [this](Request request, std::stop_token token) {
    return callDesktop(std::move(request), std::move(token));
  };
  for (const Spec& spec : handlers_.desktopSpecs) registry_.add(spec, desktop);
  CodexAppServerToolRegistry::Handler memory;
  if (handlers_.memory) {
    memory = [this](Request request, std::stop_token) {
      // The workspace path is read on each call, not at construction, so it follows whatever was
      // stored last.
      return ready(handlers_.memory(request, memoryWorkspacePath_.value()));
    };
  }
  for (const Spec& spec : handlers_.memorySpecs) registry_.add(spec, memory);
  registry_.setFallback(desktop);
}

bool CompanionAgentTools::goesToDesktop(const Request& request) const {
  const CodexAppServerToolRegistry::Entry* entry = registry_.find(request);
  // No entry means the registry's fallback, which is the desktop suite; with an entry, only a spec
  // listed in desktopSpecs counts as desktop.
  return !entry || std::find(handlers_.desktopSpecs.begin(), handlers_.desktopSpecs.end(), entry->spec) !=
                       handlers_.desktopSpecs.end();
}

Task<CompanionAgentTools::Result> CompanionAgentTools::dispatch(Request request, bool desktopAvailable,
                                                                std::stop_token token) {
  if (!desktopAvailable && goesToDesktop(request)) return ready(Result(false, kCoordinatorGoneText));
  return registry_.dispatch(std::move(request), std::move(token));
}

Task<CompanionAgentTools::Result> CompanionAgentTools::callDesktop(Request request, std::stop_token token) {
  std::shared_ptr<DesktopActionExecuting> executor = handlers_.desktop ? desktopExecutor() : nullptr;
  if (!executor) return ready(Result::unsupportedTool(request));
  return handlers_.desktop(std::move(request), std::move(executor), std::move(token));
}

std::shared_ptr<DesktopActionExecuting> CompanionAgentTools::desktopExecutor() {
  // A null result from makeDesktopExecutor is not cached, so the next desktop call tries again.
  if (!desktopExecutor_ && handlers_.makeDesktopExecutor) desktopExecutor_ = handlers_.makeDesktopExecutor();
  return desktopExecutor_;
}

}  // namespace kestrin
