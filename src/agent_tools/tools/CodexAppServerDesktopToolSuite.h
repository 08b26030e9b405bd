#pragma once
// Four of the agent's tools in the "kestrin" namespace: desktop_snapshot, desktop_action,
// set_text and screenshot. The suite checks a call's arguments, asks the desktop executor at most
// once and shapes its answer into the tool result. It also answers calls that no handler serves.

#include <memory>
#include <stop_token>
#include <vector>

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_tools/desktop/DesktopActionExecuting.h"
#include "support/Task.h"

namespace kestrin::CodexAppServerDesktopToolSuite {

// The four descriptions, in the order the agent is offered them; built anew on each call.
std::vector<CodexAppServerDynamicToolSpec> toolSpecs();

// Answers one call with exactly one content item and never throws. An argument that fails its
// check is answered without calling the executor.
Task<CodexAppServerDynamicToolCallResult> handle(CodexAppServerDynamicToolCallRequest request,
                                                 std::shared_ptr<DesktopActionExecuting> executor,
                                                 std::stop_token token);

}  // namespace kestrin::CodexAppServerDesktopToolSuite
