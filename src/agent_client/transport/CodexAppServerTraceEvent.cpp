/*
 * Turns messages the client writes and events it parses into the short detail strings of trace
 * lines, and wraps them in the prefixed events the client records. Outbound detail comes from a
 * message's method and id fields. Inbound detail is chosen per event alternative by std::visit,
 * and streamed agent text is kept out. The factories that take requests or events build their
 * detail here and then hand it to the string-taking factories in the header.
 */
#include "agent_client/transport/CodexAppServerTraceEvent.h"

#include <type_traits>
#include <variant>

namespace kestrin {

namespace {

// Ids are ours and integral; anything else is shown as written.
std::string idText(const CodexAppServerMessage& id) {
  if (id.is_number_integer()) return id.dump();
  // A float id with no fraction prints like an integral one, so 7.0 gives "7"; 7.5 converts to 7,
  // fails the comparison and falls through to the dump below.
  if (id.is_number_float()) {
    const double d = id.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
  }
  // A string id is shown without its JSON quotes.
  if (id.is_string()) return id.get<std::string>();
  // Anything else, such as null, a bool or an object, is dumped compactly with non-ASCII left as
  // is, and invalid UTF-8 is replaced instead of throwing.
  return id.dump(-1, ' ', false, CodexAppServerMessage::error_handler_t::replace);
}

}  // namespace

std::string codexAppServerTraceDetail(const CodexAppServerMessage& message) {
  const CodexAppServerMessage* method = nullptr;
  const CodexAppServerMessage* id = nullptr;
  if (message.is_object()) {
    // method counts only when it is a string, while an id of any type counts, so {"method": 5,
    // "id": 2} is traced as "response#2".
    if (auto it = message.find("method"); it != message.end() && it->is_string()) method = &*it;
    if (auto it = message.find("id"); it != message.end()) id = &*it;
  }
  // The method is preferred and the id appended when both exist; a message that is not an object,
  // or has neither field, falls through to "message".
  if (method && id) return method->get<std::string>() + "#" + idText(*id);
  if (method) return method->get<std::string>();
  if (id) return "response#" + idText(*id);
  return "message";
}

std::string codexAppServerTraceDetail(const CodexAppServerInboundEvent& event) {
  using E = CodexAppServerInboundEvent;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Response>) {
          return "response#" + std::to_string(e.requestID);
        } else if constexpr (std::is_same_v<T, E::ThreadStarted>) {
          return "threadStarted#" + std::to_string(e.requestID) + ":" + e.threadID;
        } else if constexpr (std::is_same_v<T, E::TurnStarted>) {
          return "turnStarted:" + e.threadID + ":" + e.turnID;
        } else if constexpr (std::is_same_v<T, E::AgentMessageDelta>) {
          return "agentMessageDelta";  // the streamed text stays out of traces
        } else if constexpr (std::is_same_v<T, E::ToolCallCompleted>) {
          return "toolCallCompleted:" + e.status;
        } else if constexpr (std::is_same_v<T, E::TurnCompleted>) {
          return "turnCompleted:" + e.status;
        } else if constexpr (std::is_same_v<T, E::ThreadWaitingOnApproval>) {
          return std::string("threadWaitingOnApproval:") + (e.waiting ? "true" : "false");
        } else if constexpr (std::is_same_v<T, E::ApprovalRequest>) {
          return "approvalRequest#" + std::to_string(e.request.requestID) + ":" +
                 std::string(CodexAppServerApprovalRequest::kindName(e.request.kind));
        } else if constexpr (std::is_same_v<T, E::DynamicToolCall>) {
          return "dynamicToolCall#" + e.request.traceIdentifier();
        } else if constexpr (std::is_same_v<T, E::UnsupportedServerRequest>) {
          return "unsupportedServerRequest#" + std::to_string(e.requestID) + ":" + e.method;
        } else if constexpr (std::is_same_v<T, E::Error>) {
          // An error tied to a request shows its id after '#'; one without a request id uses ':'
          // directly before the message.
          if (e.requestID) return "error#" + std::to_string(*e.requestID) + ":" + e.message;
          return "error:" + e.message;
        } else {
          // Any alternative not listed above gives "ignored" rather than failing to compile or
          // throwing.
          return "ignored";
        }
      },
      event.value);
}

CodexAppServerTraceEvent CodexAppServerTraceEvent::inbound(const CodexAppServerInboundEvent& event) {
  return inbound(codexAppServerTraceDetail(event));
}

CodexAppServerTraceEvent CodexAppServerTraceEvent::outbound(const CodexAppServerMessage& message) {
  return outbound(codexAppServerTraceDetail(message));
}

CodexAppServerTraceEvent CodexAppServerTraceEvent::dynamicToolStarted(const CodexAppServerDynamicToolCallRequest& request) {
  return dynamicToolStarted(request.traceIdentifier());
}

CodexAppServerTraceEvent CodexAppServerTraceEvent::dynamicToolCompleted(
    const CodexAppServerDynamicToolCallRequest& request, bool success) {
  // The success flag is appended to the identifier, e.g. "7:kestrin.screenshot" completed
  // successfully becomes "dynamicToolCompleted 7:kestrin.screenshot:success=true".
  return dynamicToolCompleted(request.traceIdentifier() + ":success=" + (success ? "true" : "false"));
}

}  // namespace kestrin
