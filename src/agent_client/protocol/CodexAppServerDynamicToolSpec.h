#pragma once
// A tool offered to the agent when a thread starts: its name, optional namespace (all of our own
// tools share one), the description the model reads and the JSON Schema of its arguments.

#include "agent_client/protocol/CodexAppServerJSONValue.h"

#include <optional>
#include <string>

namespace kestrin {

struct CodexAppServerDynamicToolSpec {
  std::string name;
  std::optional<std::string> toolNamespace;
  std::string description;
  CodexAppServerJSONValue inputSchema;

  friend bool operator==(const CodexAppServerDynamicToolSpec&, const CodexAppServerDynamicToolSpec&) = default;
};

}  // namespace kestrin
