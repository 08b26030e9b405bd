// Prints one JSON line per outbound message shape our builders can produce, each tagged with the
// schema it must satisfy, for validate_protocol_schema.py to check against the agent's own
// generated schema.

#include "agent_client/protocol/CodexAppServerProtocol.h"

#include <iostream>

using namespace kestrin;
namespace P = CodexAppServerProtocol;
using Json = CodexAppServerMessage;

namespace {

// Wraps each message with its case label and schema name, then frames the wrapper with encodeLine,
// so the output is one JSON object per line.
void emit(const char* name, const char* schema, const Json& message) {
  // Framing through encodeLine, exactly as the transport writes it.
  std::cout << P::encodeLine(Json{{"case", name}, {"schema", schema}, {"message", message}});
}

// The input schema here has minimum, required and additionalProperties members, so the schema
// check sees a fuller tool schema than the unit tests build.
CodexAppServerDynamicToolSpec spec(const char* name, std::optional<std::string> ns) {
  return {name, std::move(ns), "Returns the frontmost app.",
          CodexAppServerJSONValue::from(Json::parse(
              R"({"type":"object","properties":{"count":{"type":"integer","minimum":1}},"required":[],"additionalProperties":false})"))};
}

}  // namespace

// Every call writes to standard output only, and the program always returns 0. A shape that does
// not match its schema shows up only in the external schema check.
int main() {
  using Pay = CodexAppServerApprovalPayload;
  using Item = CodexAppServerDynamicToolContentItem;
  emit("initialize", "ClientRequest", P::initializeRequest(1));
  emit("initialized", "ClientNotification", P::initializedNotification());
  // The minimal form sends no tools, no instructions and an empty config, so the optional members
  // are left out. The full form sets all three.
  emit("thread/start minimal", "ClientRequest", P::threadStartRequest(2, "/home/u", {}, std::nullopt, Json::object()));
  emit("thread/start full", "ClientRequest",
       P::threadStartRequest(2, "/home/u/ws", {spec("foreground_app", "kestrin"), spec("plain", std::nullopt)},
                             std::string("Be brief."),
                             Json::parse(R"({"mcp_servers":{"computer-use":{"command":"/opt/cu","args":["mcp"]}}})")));
  emit("turn/start bare", "ClientRequest", P::turnStartRequest(3, "thr", "hello", "/home/u", std::nullopt, {}));
  // Both sandbox names are emitted under the same case label and request id 4, so only the sandbox
  // member tells the two lines apart.
  for (const char* policy : {"readOnly", "workspaceWrite"})
    emit("turn/start sandbox", "ClientRequest",
         P::turnStartRequest(4, "thr", "look\nhere", "/home/u/ws", std::string(policy),
                             {CodexAppServerTurnInputItem::localImage("/tmp/k/screen.jpg"),
                              CodexAppServerTurnInputItem::skill("computer-use", "/opt/cu/SKILL.md")}));
  emit("turn/steer", "ClientRequest", P::turnSteerRequest(5, "thr", "turn-1", "also this"));
  emit("turn/interrupt", "ClientRequest", P::turnInterruptRequest(6, "thr", "turn-1"));
  // The text, image and empty forms of a tool result each get their own line, and the empty one
  // also has success false.
  emit("tool result text", "DynamicToolCallResponse", P::dynamicToolCallResponse(7, {true, "done"}));
  emit("tool result image", "DynamicToolCallResponse",
       P::dynamicToolCallResponse(8, {true, std::vector{Item::image("data:image/png;base64,iVBORw0KGgo=")}}));
  emit("tool result empty", "DynamicToolCallResponse", P::dynamicToolCallResponse(9, {false, std::vector<Item>{}}));
  emit("user input", "ToolRequestUserInputResponse", P::approvalResponse(10, Pay::ToolUserInput{"q1", "Allow once"}));
  // Each decision word is emitted for both command and file change replies: four lines in all,
  // reusing ids 11 and 12.
  for (const char* d : {"accept", "cancel"}) {
    emit("command decision", "CommandExecutionRequestApprovalResponse", P::approvalResponse(11, Pay::CommandDecision{d}));
    emit("file change decision", "FileChangeRequestApprovalResponse", P::approvalResponse(12, Pay::FileChangeDecision{d}));
  }
  // The granted permissions nest network and fileSystem members, with an entries list, to exercise
  // the schema's deeper permission shapes.
  emit("permissions granted", "PermissionsRequestApprovalResponse",
       P::approvalResponse(13, Pay::PermissionsGranted{CodexAppServerJSONValue::from(Json::parse(
                                                           R"({"network":{"enabled":true},"fileSystem":{"write":["/w"],
            "entries":[{"access":"read","path":{"type":"path","path":"/etc/hosts"}}]}})")),
                                                       "turn"}));
  // Denial has no fields, and the builder supplies the empty permissions and the scope itself.
  emit("permissions denied", "PermissionsRequestApprovalResponse", P::approvalResponse(14, Pay::PermissionsDenied{}));
  emit("mcp accept", "McpServerElicitationRequestResponse", P::approvalResponse(15, Pay::McpElicitationAccept{}));
  emit("mcp decline", "McpServerElicitationRequestResponse", P::approvalResponse(16, Pay::McpElicitationDecline{}));
  emit("mcp cancel", "McpServerElicitationRequestResponse", P::approvalResponse(17, Pay::McpElicitationCancel{}));
  return 0;
}
