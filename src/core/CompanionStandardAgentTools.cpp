/*
 * Builds the default agent tool handlers. Each tool gets a placeholder spec under the shared
 * namespace, and each call is answered with CompanionAgentTools::unsupported.
 */
#include "core/CompanionStandardAgentTools.h"

#include <nlohmann/json.hpp>

namespace kestrin {

namespace {

using Spec = CodexAppServerDynamicToolSpec;
using Result = CodexAppServerDynamicToolCallResult;
using Request = CodexAppServerDynamicToolCallRequest;

// Until the tools layer's suites are connected here, each tool is offered under its own name and
// every call is answered as one nobody serves.
Spec placeholderSpec(const char* name) {
  // Each spec has the tool name, the namespace, a fixed description and an input schema of an
  // object with no properties.
  return Spec{name, std::string(CompanionAgentTools::kNamespace), std::string("Not available in this build."),
              CodexAppServerJSONValue::from(nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}})};
}

Task<Result> answerUnsupported(Request request) { co_return CompanionAgentTools::unsupported(request); }

}  // namespace

CompanionAgentTools::Handlers standardCompanionAgentTools(KestrinMemoryStore* /*memoryStore*/) {
  CompanionAgentTools::Handlers handlers;
  handlers.foregroundSpec = placeholderSpec("foreground_app");
  handlers.foreground = [](Request request, std::stop_token) { return answerUnsupported(std::move(request)); };
  // Four desktop specs, plus one foreground spec and one memory spec, give six specs in total.
  for (const char* name : {"desktop_snapshot", "desktop_action", "set_text", "screenshot"}) {
    handlers.desktopSpecs.push_back(placeholderSpec(name));
  }
  handlers.desktop = [](Request request, std::shared_ptr<DesktopActionExecuting>, std::stop_token) {
    return answerUnsupported(std::move(request));
  };
  handlers.memorySpecs.push_back(placeholderSpec(CompanionAgentTools::kMemoryWriteTool));
  // Unlike the other two handlers, the memory handler returns its result directly instead of a
  // Task.
  handlers.memory = [](const Request& request, const std::optional<QString>&) {
    return CompanionAgentTools::unsupported(request);
  };
  return handlers;
}

}  // namespace kestrin
