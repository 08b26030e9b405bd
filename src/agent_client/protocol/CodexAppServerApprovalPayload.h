/*
 * Holds one reply to an approval or user-input request as a variant of eight reply shapes, each a
 * small struct compared member by member. The implicit converting constructor lets a bare
 * alternative be passed wherever a payload is expected, which is how the accept and decline
 * replies are handed to a request as it is built.
 */
#pragma once
// The content of one reply to an approval or user-input request. Both replies of a request are
// fixed when it is parsed, so answering never looks at the request again.

#include "agent_client/protocol/CodexAppServerJSONValue.h"

#include <string>
#include <type_traits>
#include <variant>

namespace kestrin {

struct CodexAppServerApprovalPayload {
  struct ToolUserInput {
    std::string questionID;
    std::string answer;
    friend bool operator==(const ToolUserInput&, const ToolUserInput&) = default;
  };
  struct CommandDecision {
    std::string decision;
    friend bool operator==(const CommandDecision&, const CommandDecision&) = default;
  };
  struct FileChangeDecision {
    std::string decision;
    friend bool operator==(const FileChangeDecision&, const FileChangeDecision&) = default;
  };
  // permissions is the grant sent back and scope its extent; the parser fills these with the
  // filtered request and "turn".
  struct PermissionsGranted {
    CodexAppServerJSONValue permissions;
    std::string scope;
    friend bool operator==(const PermissionsGranted&, const PermissionsGranted&) = default;
  };
  // This and the three MCP alternatives carry no data: which alternative is held is the whole
  // reply.
  struct PermissionsDenied {
    friend bool operator==(const PermissionsDenied&, const PermissionsDenied&) = default;
  };
  struct McpElicitationAccept {
    friend bool operator==(const McpElicitationAccept&, const McpElicitationAccept&) = default;
  };
  struct McpElicitationDecline {
    friend bool operator==(const McpElicitationDecline&, const McpElicitationDecline&) = default;
  };
  struct McpElicitationCancel {
    friend bool operator==(const McpElicitationCancel&, const McpElicitationCancel&) = default;
  };

  using Value = std::variant<ToolUserInput, CommandDecision, FileChangeDecision, PermissionsGranted,
                             PermissionsDenied, McpElicitationAccept, McpElicitationDecline, McpElicitationCancel>;
  Value value;

  // The requires clause keeps this template from taking over copy and move of the payload itself.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CodexAppServerApprovalPayload> && std::is_constructible_v<Value, T>)
  CodexAppServerApprovalPayload(T v) : value(std::move(v)) {}  // NOLINT: implicit by design

  friend bool operator==(const CodexAppServerApprovalPayload&, const CodexAppServerApprovalPayload&) = default;
};

}  // namespace kestrin
