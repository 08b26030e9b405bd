/*
 * Represents each message read from the agent as one alternative of a variant, so callers branch
 * on its type instead of on method strings. Alternatives with a requestID are matched to the
 * client's own request or answered with that id, while ApprovalRequest and DynamicToolCall wrap
 * fully parsed requests. Ignored stands for lines that need no action. The implicit constructor
 * lets parser code return an alternative directly, and get<T>() gives a pointer test for one
 * alternative.
 */
#pragma once
// One parsed line from the agent: a reply, a turn or thread notification, or a request the agent
// waits on (a tool call, an approval, or one we do not serve).

#include "agent_client/protocol/CodexAppServerApprovalRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace kestrin {

struct CodexAppServerInboundEvent {
  struct Response {
    std::int64_t requestID = 0;
    friend bool operator==(const Response&, const Response&) = default;
  };
  struct ThreadStarted {
    std::int64_t requestID = 0;
    std::string threadID;
    friend bool operator==(const ThreadStarted&, const ThreadStarted&) = default;
  };
  struct TurnStarted {
    std::string threadID;
    std::string turnID;
    friend bool operator==(const TurnStarted&, const TurnStarted&) = default;
  };
  struct AgentMessageDelta {
    std::string text;
    friend bool operator==(const AgentMessageDelta&, const AgentMessageDelta&) = default;
  };
  // status defaults to "completed" when the agent sends none; failureMessage is looked up only
  // when status is "failed" and may still be empty; name is "server.tool" or the bare tool.
  struct ToolCallCompleted {
    std::string status;
    std::optional<std::string> failureMessage;
    std::optional<std::string> name;
    friend bool operator==(const ToolCallCompleted&, const ToolCallCompleted&) = default;
  };
  struct TurnCompleted {
    std::string status;
    friend bool operator==(const TurnCompleted&, const TurnCompleted&) = default;
  };
  // waiting is true only for an active thread whose flags include waitingOnApproval, so any other
  // status change reports false.
  struct ThreadWaitingOnApproval {
    bool waiting = false;
    friend bool operator==(const ThreadWaitingOnApproval&, const ThreadWaitingOnApproval&) = default;
  };
  struct ApprovalRequest {
    CodexAppServerApprovalRequest request;
    friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
  };
  struct DynamicToolCall {
    CodexAppServerDynamicToolCallRequest request;
    friend bool operator==(const DynamicToolCall&, const DynamicToolCall&) = default;
  };
  // A request with an id whose method the parser does not serve; the id is kept so an answer can
  // still be sent.
  struct UnsupportedServerRequest {
    std::int64_t requestID = 0;
    std::string method;
    friend bool operator==(const UnsupportedServerRequest&, const UnsupportedServerRequest&) = default;
  };
  struct Error {
    // Empty when the line carried no integral id.
    std::optional<std::int64_t> requestID;
    std::string message;
    // The agent will try again by itself (a broken-off model stream): the turn is still running.
    bool willRetry = false;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Ignored {
    friend bool operator==(const Ignored&, const Ignored&) = default;
  };

  using Value = std::variant<Response, ThreadStarted, TurnStarted, AgentMessageDelta, ToolCallCompleted, TurnCompleted,
                             ThreadWaitingOnApproval, ApprovalRequest, DynamicToolCall, UnsupportedServerRequest, Error,
                             Ignored>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CodexAppServerInboundEvent> && std::is_constructible_v<Value, T>)
  CodexAppServerInboundEvent(T v) : value(std::move(v)) {}  // NOLINT: implicit by design

  // Returns nullptr when the event holds a different alternative.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const CodexAppServerInboundEvent&, const CodexAppServerInboundEvent&) = default;
};

}  // namespace kestrin
