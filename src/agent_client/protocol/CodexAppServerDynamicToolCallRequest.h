#pragma once
// One tool call the agent makes during a turn ("item/tool/call"), with the JSON-RPC id the reply
// must carry and the names used to show and trace it.

#include "agent_client/protocol/CodexAppServerJSONValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

struct CodexAppServerDynamicToolCallRequest {
  std::int64_t requestID = 0;
  std::string callID;
  std::optional<std::string> toolNamespace;
  std::string tool;
  CodexAppServerJSONValue arguments = CodexAppServerJSONValue::emptyObject();

  // "kestrin.desktop_action", or the bare tool name without a namespace.
  std::string displayName() const;
  // "7:kestrin.desktop_action": the request id, a colon, then the display name.
  std::string traceIdentifier() const;

  friend bool operator==(const CodexAppServerDynamicToolCallRequest&,
                         const CodexAppServerDynamicToolCallRequest&) = default;
};

}  // namespace kestrin
