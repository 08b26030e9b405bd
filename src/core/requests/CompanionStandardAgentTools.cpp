/*
 * Builds the handler set the coordinator offers the agent. Each suite's specs are always listed,
 * but a handler is filled in only when what it acts through was handed in. The foreground tool is
 * wrapped with its owner in one shared holder that every copy of the handler captures, so the
 * environment and whatever it acts through live as long as any copy does.
 */
#include "core/requests/CompanionStandardAgentTools.h"

#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "agent_tools/tools/CodexAppServerMemoryToolSuite.h"
#include "core/stores/KestrinMemoryStore.h"

namespace kestrin {

namespace {

using Result = CodexAppServerDynamicToolCallResult;
using Request = CodexAppServerDynamicToolCallRequest;

// The space-switch limit given to every foreground tool built here.
constexpr int kDefaultMaxSpaceSwitches = 8;

// The tool value and what its environment acts through, kept together for the life of the tools.
struct ForegroundHolder {
  CodexAppServerDesktopForegroundTool tool;
  std::shared_ptr<void> owner;
};

// A coroutine taking the holder by value: the shared pointer sits in the coroutine frame, so the
// tool and its owner stay alive until the awaited call ends, even if the handler is dropped
// meanwhile.
Task<Result> handleForeground(std::shared_ptr<ForegroundHolder> holder, Request request, std::stop_token token) {
  Result result = co_await holder->tool.handle(std::move(request), token);
  co_return result;
}

}  // namespace

CompanionAgentTools::Handlers standardCompanionAgentTools(KestrinMemoryStore* memoryStore,
                                                          CompanionDesktopToolServices services) {
  CompanionAgentTools::Handlers handlers;
  handlers.foregroundSpec = CodexAppServerDesktopForegroundTool::spec();
  // Without an environment the foreground handler stays unset, while its spec is still listed.
  if (services.foregroundEnvironment) {
    auto holder = std::make_shared<ForegroundHolder>(ForegroundHolder{
        CodexAppServerDesktopForegroundTool(std::move(*services.foregroundEnvironment), kDefaultMaxSpaceSwitches),
        std::move(services.foregroundOwner)});
    handlers.foreground = [holder](Request request, std::stop_token token) {
      return handleForeground(holder, std::move(request), std::move(token));
    };
  }
  handlers.desktopSpecs = CodexAppServerDesktopToolSuite::toolSpecs();
  // The desktop suite's static handle needs no captured state, so it is stored as a plain
  // function.
  handlers.desktop = &CodexAppServerDesktopToolSuite::handle;
  handlers.makeDesktopExecutor = std::move(services.makeDesktopExecutor);
  handlers.memorySpecs = CodexAppServerMemoryToolSuite::toolSpecs();
  // With no store the memory handler stays unset while its spec is still listed. The lambda keeps
  // the raw pointer and dereferences it on every call, so the store must outlive the handlers.
  if (memoryStore) {
    handlers.memory = [memoryStore](const Request& request, const std::optional<QString>& workspacePath) {
      return CodexAppServerMemoryToolSuite::handle(request, *memoryStore, workspacePath);
    };
  }
  return handlers;
}

}  // namespace kestrin
