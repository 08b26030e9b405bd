#pragma once
// An approval or question the agent asks the user during a turn, ready to show (title, detail)
// and to answer (the reply for accept and the reply for cancel).

#include "agent_client/protocol/CodexAppServerApprovalPayload.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {

struct CodexAppServerApprovalRequest {
  enum class Kind { toolUserInput, commandExecution, fileChange, permissions, mcpElicitation };

  std::int64_t requestID = 0;
  Kind kind = Kind::toolUserInput;
  std::string title;
  std::string detail;
  CodexAppServerApprovalPayload acceptPayload = CodexAppServerApprovalPayload::PermissionsDenied{};
  CodexAppServerApprovalPayload declinePayload = CodexAppServerApprovalPayload::PermissionsDenied{};

  // "toolUserInput", "commandExecution", ...: the case name used in trace lines.
  static std::string_view kindName(Kind kind);

  friend bool operator==(const CodexAppServerApprovalRequest&, const CodexAppServerApprovalRequest&) = default;
};

inline std::string_view CodexAppServerApprovalRequest::kindName(Kind kind) {
  switch (kind) {
    case Kind::toolUserInput: return "toolUserInput";
    case Kind::commandExecution: return "commandExecution";
    case Kind::fileChange: return "fileChange";
    case Kind::permissions: return "permissions";
    case Kind::mcpElicitation: return "mcpElicitation";
  }
  return "unknown";
}

}  // namespace kestrin
