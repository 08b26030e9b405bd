/*
 * Joins namespace and tool with a dot for display, and prefixes the request id for traces.
 */
#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"

namespace kestrin {

std::string CodexAppServerDynamicToolCallRequest::displayName() const {
  if (toolNamespace) return *toolNamespace + "." + tool;
  return tool;
}

std::string CodexAppServerDynamicToolCallRequest::traceIdentifier() const {
  return std::to_string(requestID) + ":" + displayName();
}

}  // namespace kestrin
