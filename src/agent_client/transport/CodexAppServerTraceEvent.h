#pragma once
// One line describing the traffic of a turn, a steer or an interrupt ("outbound turn/start#3",
// "inbound turnCompleted:completed", "dynamicToolStarted 7:kestrin.screenshot"), kept so that a
// failure summary can end with what happened last.

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerInboundEvent.h"
#include "agent_client/protocol/CodexAppServerJSONValue.h"

#include <string>

namespace kestrin {

struct CodexAppServerTraceEvent {
  std::string logLine;

  static CodexAppServerTraceEvent inbound(const std::string& detail) { return {"inbound " + detail}; }
  static CodexAppServerTraceEvent outbound(const std::string& detail) { return {"outbound " + detail}; }
  static CodexAppServerTraceEvent dynamicToolStarted(const std::string& detail) {
    return {"dynamicToolStarted " + detail};
  }
  static CodexAppServerTraceEvent dynamicToolCompleted(const std::string& detail) {
    return {"dynamicToolCompleted " + detail};
  }

  // The lines as the client records them.
  static CodexAppServerTraceEvent inbound(const CodexAppServerInboundEvent& event);
  static CodexAppServerTraceEvent outbound(const CodexAppServerMessage& message);
  static CodexAppServerTraceEvent dynamicToolStarted(const CodexAppServerDynamicToolCallRequest& request);
  static CodexAppServerTraceEvent dynamicToolCompleted(const CodexAppServerDynamicToolCallRequest& request,
                                                       bool success);

  friend bool operator==(const CodexAppServerTraceEvent&, const CodexAppServerTraceEvent&) = default;
};

// "turn/start#3", "initialized", "response#7" or "message", from a message we wrote.
std::string codexAppServerTraceDetail(const CodexAppServerMessage& outboundMessage);
// "threadStarted#2:thr_1", "approvalRequest#9:commandExecution", ... from a parsed line.
std::string codexAppServerTraceDetail(const CodexAppServerInboundEvent& event);

}  // namespace kestrin
