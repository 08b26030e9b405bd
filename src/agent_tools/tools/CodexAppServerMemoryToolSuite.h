#pragma once
// The agent's memory_write tool in the "kestrin" namespace: its description, and the handler that turns
// one call into one write of the profile or of the current workspace's volatile file.

#include <QString>
#include <optional>
#include <vector>

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_tools/tools/KestrinMemoryWriting.h"

namespace kestrin::CodexAppServerMemoryToolSuite {

// The one memory_write description, built anew on each call.
std::vector<CodexAppServerDynamicToolSpec> toolSpecs();

// Answers one call with exactly one text item; only "Memory updated." is a success. A volatile
// write goes to workspacePath's bucket, or to the default bucket without a path.
CodexAppServerDynamicToolCallResult handle(const CodexAppServerDynamicToolCallRequest& request,
                                           KestrinMemoryWriting& store,
                                           const std::optional<QString>& workspacePath);

}  // namespace kestrin::CodexAppServerMemoryToolSuite
