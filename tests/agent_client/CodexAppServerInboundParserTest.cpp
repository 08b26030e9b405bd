// The inbound line parser: classification order, every method, approvals with missing fields,
// malformed lines, and lines the real agent writes (with members we never read).

#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/protocol/CodexAppServerProtocolError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

namespace kestrin {
namespace {

namespace P = CodexAppServerProtocol;
using E = CodexAppServerInboundEvent;
using Pay = CodexAppServerApprovalPayload;
using Kind = CodexAppServerApprovalRequest::Kind;
using Json = CodexAppServerMessage;

struct Case {
  const char* line;
  CodexAppServerInboundEvent expected;
};

// Pins the classification order. A line with "id" and either "result" or "error" is a reply before
// "method" is looked at, and an error object beats a result. Only the listed methods produce
// events. Worked cases: id 2.0 still counts as request 2, while id 3.5 and a null or array result
// give Ignored. A string id keeps the error text but turns the id into nullopt. A thread whose id
// is not a string leaves a plain Response.
TEST(CodexAppServerInboundParser, ClassifiesRepliesAndNotifications) {
  // The willRetry flag is true only for a JSON boolean, so "yes" gives false. turn/completed
  // prefers params.status over turn.status and falls back to "completed". Method names match
  // case-sensitively. An unknown method with an id becomes an unsupported server request, and one
  // without an id stays Ignored.
  const std::vector<Case> cases = {
      // Replies: error wins over result; a thread object makes a thread start.
      {R"({"id":2,"result":{"thread":{"id":"thr_1","status":{"type":"idle"}}}})", E::ThreadStarted{2, "thr_1"}},
      {R"({"id":2,"result":{}})", E::Response{2}},
      {R"({"id":2.0,"result":{"thread":{"id":7}}})", E::Response{2}},
      {R"({"id":5,"error":{"code":-32600,"message":"no such turn"}})", E::Error{5, "no such turn"}},
      {R"({"id":5,"error":{"code":-32600}})", E::Error{5, "Codex App Server returned an error."}},
      {R"({"id":5,"error":{"message":"both"},"result":{}})", E::Error{5, "both"}},
      {R"({"id":"5","error":{"message":"string id"}})", E::Error{std::nullopt, "string id"}},
      {R"({"id":5,"error":"not an object","result":{}})", E::Response{5}},
      {R"({"id":3,"result":null})", E::Ignored{}},
      {R"({"id":3,"result":[1]})", E::Ignored{}},
      {R"({"id":3.5,"result":{}})", E::Ignored{}},
      {R"({})", E::Ignored{}},
      // A reply that also carries a method is still a reply.
      {R"({"id":4,"result":{},"method":"turn/started"})", E::Response{4}},
      // Notifications.
      {R"({"method":"error","params":{"error":{"message":"quota"}}})", E::Error{std::nullopt, "quota"}},
      {R"({"method":"error","params":{"error":{"message":"Reconnecting... 1/1"},"willRetry":true}})",
       E::Error{std::nullopt, "Reconnecting... 1/1", true}},
      {R"({"method":"error","params":{"error":{"message":"gone"},"willRetry":"yes"}})", E::Error{std::nullopt, "gone"}},
      {R"({"method":"error","id":8,"params":{"error":"flat"}})", E::Error{8, "Codex App Server returned an error."}},
      {R"({"method":"item/agentMessage/delta","params":{"delta":"Hel"}})", E::AgentMessageDelta{"Hel"}},
      {R"({"method":"item/agentMessage/delta","params":{}})", E::AgentMessageDelta{""}},
      {R"({"method":"item/agentMessage/delta","params":{"delta":5}})", E::AgentMessageDelta{""}},
      {R"({"method":"turn/started","params":{"threadId":"t","turn":{"id":"u","status":"inProgress"}}})",
       E::TurnStarted{"t", "u"}},
      {R"({"method":"turn/completed","params":{"status":"interrupted","turn":{"status":"completed"}}})",
       E::TurnCompleted{"interrupted"}},
      {R"({"method":"turn/completed","params":{"turn":{"id":"u","status":"failed"}}})", E::TurnCompleted{"failed"}},
      {R"({"method":"turn/completed","params":{}})", E::TurnCompleted{"completed"}},
      {R"({"method":"turn/completed"})", E::TurnCompleted{"completed"}},
      {R"({"method":"Turn/Completed"})", E::Ignored{}},
      {R"({"method":"thread/started","params":{}})", E::Ignored{}},
      {R"({"method":"account/refresh","id":11,"params":{}})", E::UnsupportedServerRequest{11, "account/refresh"}},
      {R"({"method":7,"id":11})", E::Ignored{}},
  };
  // EXPECT_EQ goes on after a mismatch and prints the raw line, so one bad row does not hide the
  // others.
  for (const auto& c : cases) EXPECT_EQ(P::parseInboundLine(c.line), c.expected) << c.line;
}

// The waitingOnApproval flag may sit in status.activeFlags or in params.activeFlags. The status
// may be an object with "type" or the plain string "active". Any other type, a missing status, or
// a flags array holding a non-string element gives false rather than an error.
TEST(CodexAppServerInboundParser, ThreadStatus) {
  const std::vector<Case> cases = {
      {R"({"method":"thread/status/changed","params":{"status":{"type":"active","activeFlags":["waitingOnApproval"]}}})",
       E::ThreadWaitingOnApproval{true}},
      {R"({"method":"thread/status/changed","params":{"status":"active","activeFlags":["x","waitingOnApproval"]}})",
       E::ThreadWaitingOnApproval{true}},
      {R"({"method":"thread/status/changed","params":{"status":{"type":"active"},"activeFlags":["waitingOnApproval"]}})",
       E::ThreadWaitingOnApproval{true}},
      {R"({"method":"thread/status/changed","params":{"status":{"type":"active","activeFlags":["waitingOnUserInput"]}}})",
       E::ThreadWaitingOnApproval{false}},
      {R"({"method":"thread/status/changed","params":{"status":{"type":"idle","activeFlags":["waitingOnApproval"]}}})",
       E::ThreadWaitingOnApproval{false}},
      {R"({"method":"thread/status/changed","params":{"status":{"type":"active","activeFlags":["waitingOnApproval",3]}}})",
       E::ThreadWaitingOnApproval{false}},
      {R"({"method":"thread/status/changed","params":{}})", E::ThreadWaitingOnApproval{false}},
  };
  // Each row is checked separately; the event carries only the boolean, so the flag list itself is
  // never kept.
  for (const auto& c : cases) EXPECT_EQ(P::parseInboundLine(c.line), c.expected) << c.line;
}

// Completed items other than mcpToolCall are Ignored. For MCP calls the name is the trimmed
// server, a dot and the tool ("s.t"). It is just the tool when there is no server, and nullopt
// when there is no tool. The status comes from params.status or item.status and defaults to
// "completed".
TEST(CodexAppServerInboundParser, McpToolCallCompletion) {
  using T = E::ToolCallCompleted;
  // For failures, blank text in error, error.message or result.message falls through to the next
  // source. The last source is result.content, whose texts are trimmed, stripped of empty ones and
  // joined by newlines: " one ", "" and "two" give "one\ntwo". If every text is blank, the failure
  // text is nullopt.
  const std::vector<Case> cases = {
      {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"x"}}})", E::Ignored{}},
      {R"({"method":"item/completed","params":{}})", E::Ignored{}},
      {R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","server":" s ","tool":"t"}}})",
       T{"completed", std::nullopt, "s.t"}},
      {R"({"method":"item/completed","params":{"status":"failed","item":{"type":"mcpToolCall","tool":"t","error":"boom"}}})",
       T{"failed", "boom", "t"}},
      {R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","status":"failed","server":"s","tool":"t",
          "error":"  ","result":{"message":" bad args "}}}})",
       T{"failed", "bad args", "s.t"}},
      {R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","status":"failed","server":"s","tool":"t",
          "error":{"message":"\n"},"result":{"content":[{"type":"text","text":" one "},{"text":""},{"text":"two"}]}}}})",
       T{"failed", "one\ntwo", "s.t"}},
      {R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","status":"failed","server":"s",
          "result":{"content":[{"text":" "}]}}}})",
       T{"failed", std::nullopt, std::nullopt}},
      // A failure text is only read for the status "failed".
      {R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","status":"completed","tool":"t","error":"x"}}})",
       T{"completed", std::nullopt, "t"}},
  };
  // A completed status with an error string still yields no failure text, as the last row above
  // requires.
  for (const auto& c : cases) EXPECT_EQ(P::parseInboundLine(c.line), c.expected) << c.line;
}

// Parses a line that must be an approval and returns its request. Any other event throws
// runtime_error, which fails the calling test with the line in the message.
CodexAppServerApprovalRequest approvalOf(const std::string& line) {
  // Protocol errors from the parser pass straight through, so a malformed approval line also fails
  // the calling test.
  const auto event = P::parseInboundLine(line);
  // get<> yields a pointer to the held alternative, or null when the event holds a different one.
  const auto* a = event.get<E::ApprovalRequest>();
  if (!a) throw std::runtime_error("not an approval: " + line);
  return a->request;
}

// Covers each approval kind with its fallbacks. Blank or missing texts give fixed titles and
// details, and each kind has fixed accept and decline payloads. Reasons are trimmed, but a tool
// question's header is not: " Run? " stays padded as the title.
TEST(CodexAppServerInboundParser, ApprovalRequests) {
  // For requestUserInput only the first question counts. The first option label is the accept
  // answer, the last one the decline answer, and options without a label are skipped; "Accept" and
  // "Decline" fill in when there are no options. Command details join the trimmed reason and the
  // command with a newline. A permissions request without permissions grants an empty object for
  // scope "turn".
  const std::vector<std::pair<const char*, CodexAppServerApprovalRequest>> cases = {
      {R"({"id":20,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q1"}]}})",
       {20, Kind::toolUserInput, "Codex approval", "Codex is requesting input.", Pay::ToolUserInput{"q1", "Accept"},
        Pay::ToolUserInput{"q1", "Decline"}}},
      {R"({"id":21,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q1","header":" Run? ",
          "question":"Run the tests?","options":[{"label":"Allow once"},{"description":"no label"},{"label":"Deny"}]},
          {"id":"q2"}]}})",
       {21, Kind::toolUserInput, " Run? ", "Run the tests?", Pay::ToolUserInput{"q1", "Allow once"},
        Pay::ToolUserInput{"q1", "Deny"}}},
      {R"({"id":22,"method":"item/commandExecution/requestApproval","params":{"reason":" ","command":"\n"}})",
       {22, Kind::commandExecution, "Codex command approval", "Codex wants to run a command.",
        Pay::CommandDecision{"accept"}, Pay::CommandDecision{"cancel"}}},
      {R"({"id":23,"method":"item/commandExecution/requestApproval","params":{"reason":" needs git ","command":"git push"}})",
       {23, Kind::commandExecution, "Codex command approval", "needs git\ngit push", Pay::CommandDecision{"accept"},
        Pay::CommandDecision{"cancel"}}},
      {R"({"id":24,"method":"item/fileChange/requestApproval","params":{"grantRoot":"/w/src"}})",
       {24, Kind::fileChange, "Codex file-change approval", "/w/src", Pay::FileChangeDecision{"accept"},
        Pay::FileChangeDecision{"cancel"}}},
      {R"({"id":25,"method":"item/fileChange/requestApproval"})",
       {25, Kind::fileChange, "Codex file-change approval", "Codex wants to change files.",
        Pay::FileChangeDecision{"accept"}, Pay::FileChangeDecision{"cancel"}}},
      {R"({"id":26,"method":"item/permissions/requestApproval","params":{}})",
       {26, Kind::permissions, "Codex permissions approval", "Codex wants additional permissions.",
        Pay::PermissionsGranted{CodexAppServerJSONValue::emptyObject(), "turn"}, Pay::PermissionsDenied{}}},
      {R"({"id":27,"method":"mcpServer/elicitation/request","params":{"message":"  ","serverName":"files"}})",
       {27, Kind::mcpElicitation, "MCP server approval", "Server: files", Pay::McpElicitationAccept{},
        Pay::McpElicitationDecline{}}},
      {R"({"id":28,"method":"mcpServer/elicitation/request","params":{"serverName":" "}})",
       {28, Kind::mcpElicitation, "MCP server approval", "Codex is requesting MCP approval.\nServer: ",
        Pay::McpElicitationAccept{}, Pay::McpElicitationDecline{}}},
      {R"({"id":29,"method":"mcpServer/elicitation/request","params":{"message":"Share the file?"}})",
       {29, Kind::mcpElicitation, "MCP server approval", "Share the file?", Pay::McpElicitationAccept{},
        Pay::McpElicitationDecline{}}},
  };
  // A non-approval row fails through approvalOf's exception rather than through EXPECT_EQ, so
  // later rows are not reached.
  for (const auto& [line, expected] : cases) EXPECT_EQ(approvalOf(line), expected) << line;
}

// For MCP elicitations, a named server with a blank message shows "Server: files". A blank server
// name keeps the default text followed by "Server: ". The detail here starts with the trimmed
// reason and then lists the granted keys. Next comes one line per area. File-system entries appear
// first, in their given order, then the plain write paths, all separated by "; ".
TEST(CodexAppServerInboundParser, PermissionsDetailShowsWhatIsGranted) {
  const auto request = approvalOf(R"({"id":30,"method":"item/permissions/requestApproval","params":{
      "reason":"fetch deps","permissions":{"network":{"enabled":true},"fileSystem":{"write":["/w/out"],
      "entries":[{"access":"read","path":{"type":"path","path":"/etc/hosts"}},
                 {"access":"write","path":{"type":"glob_pattern","pattern":"/w/**/*.lock"}}]},
      "macos":{"accessibility":true}}}})");
  EXPECT_EQ(request.detail,
            "fetch deps\nPermissions: network, fileSystem\nNetwork: enabled\n"
            "File system: read /etc/hosts; write /w/**/*.lock; write /w/out");
  // std::get_if returns null unless the accept payload holds PermissionsGranted. ASSERT_NE stops
  // the test before the dereferences below.
  const auto* granted = std::get_if<Pay::PermissionsGranted>(&request.acceptPayload.value);
  ASSERT_NE(granted, nullptr);
  // The accept payload keeps only network and fileSystem, so "macos" is requested and described
  // nowhere, and is left out of what is granted.
  EXPECT_FALSE(granted->permissions.jsonObject().contains("macos")) << "only network and fileSystem are granted";
  // The granted network value is the agent's own object, compared as parsed JSON.
  EXPECT_EQ(granted->permissions.jsonObject()["network"], Json::parse(R"({"enabled":true})"));

  // An unknown member is skipped and a null fileSystem counts as absent. Only network is listed,
  // and with no reason there is no leading reason line.
  const auto networkOnly = approvalOf(
      R"({"id":31,"method":"item/permissions/requestApproval","params":{"permissions":{"network":{"enabled":true},"extra":1,"fileSystem":null}}})");
  EXPECT_EQ(networkOnly.detail, "Permissions: network\nNetwork: enabled");
}

// Shown text is filtered. The right-to-left override and its closing mark, the escape byte and the
// bell are dropped. The printable text around them stays, including the "[2J" left behind by the
// escape.
TEST(CodexAppServerInboundParser, ShownTextsLoseControlAndBidiCharacters) {
  const auto request = approvalOf(
      "{\"id\":32,\"method\":\"item/tool/requestUserInput\",\"params\":{\"questions\":[{\"id\":\"q\","
      "\"header\":\"Delete \\u202Egpj.exe\\u202C\\u001b[2J\",\"question\":\"line\\none\\ttab\\u0007\"}]}}");
  EXPECT_EQ(request.title, "Delete gpj.exe[2J");
  // Newline and tab survive in the detail, unlike the other control characters.
  EXPECT_EQ(request.detail, "line\none\ttab");
}

// A tool call keeps the request id, call id, namespace, tool name and the arguments as a JSON
// object.
TEST(CodexAppServerInboundParser, DynamicToolCalls) {
  const auto event = P::parseInboundLine(
      R"({"id":40,"method":"item/tool/call","params":{"threadId":"t","turnId":"u","callId":"c1","namespace":"kestrin",
          "tool":"desktop_action","arguments":{"id":3,"press":true,"items":[null,"x"]}}})");
  const auto* call = event.get<E::DynamicToolCall>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->request.requestID, 40);
  EXPECT_EQ(call->request.callID, "c1");
  EXPECT_EQ(call->request.toolNamespace, std::optional<std::string>("kestrin"));
  EXPECT_EQ(call->request.tool, "desktop_action");
  // nlohmann::json compares integer and floating numbers by value, so 3 and 3.0 match whichever
  // way the number is stored.
  EXPECT_EQ(call->request.arguments.jsonObject(), Json::parse(R"({"id":3.0,"press":true,"items":[null,"x"]})"));
  EXPECT_TRUE(call->request.arguments.jsonObject()["press"].is_boolean());

  // A namespace that is not a string becomes nullopt, and missing arguments become an empty
  // object; neither makes the line throw.
  const auto bare = P::parseInboundLine(R"({"id":41,"method":"item/tool/call","params":{"callId":"c","tool":"t","namespace":5}})");
  // ASSERT ends the test if this is not a tool call, since the next lines dereference the result.
  ASSERT_NE(bare.get<E::DynamicToolCall>(), nullptr);
  EXPECT_EQ(bare.get<E::DynamicToolCall>()->request.arguments, CodexAppServerJSONValue::emptyObject());
  EXPECT_EQ(bare.get<E::DynamicToolCall>()->request.toolNamespace, std::nullopt);
}

// There are two failure families. Lines that are JSON but break the protocol throw
// CodexAppServerProtocolError with a kind. Text the JSON parser refuses surfaces nlohmann's own
// exceptions.
TEST(CodexAppServerInboundParser, MalformedLinesThrow) {
  using K = CodexAppServerProtocolError::Kind;
  // A top-level array is invalidJSON. Every other row lacks a required member or has one of the
  // wrong type: a turn without threadId or a string turn id, or a user-input request with no
  // questions. The rest have a question without an id or a non-object question, or a server
  // request whose id is missing, a string, fractional or null.
  const std::vector<std::pair<const char*, K>> missingOrWrong = {
      {R"([1,2])", K::invalidJSON},
      {R"([])", K::invalidJSON},
      {R"({"method":"turn/started","params":{"threadId":"t"}})", K::missingRequiredField},
      {R"({"method":"turn/started","params":{"turn":{"id":"u"}}})", K::missingRequiredField},
      {R"({"method":"turn/started","params":{"threadId":"t","turn":{"id":1}}})", K::missingRequiredField},
      {R"({"id":1,"method":"item/tool/requestUserInput","params":{"questions":[]}})", K::missingRequiredField},
      {R"({"id":1,"method":"item/tool/requestUserInput","params":{"questions":[{"header":"no id"}]}})",
       K::missingRequiredField},
      {R"({"id":1,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q"},"x"]}})",
       K::missingRequiredField},
      {R"({"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q"}]}})", K::missingRequiredField},
      {R"({"id":"1","method":"item/commandExecution/requestApproval"})", K::missingRequiredField},
      {R"({"id":1.5,"method":"item/fileChange/requestApproval"})", K::missingRequiredField},
      {R"({"method":"item/permissions/requestApproval"})", K::missingRequiredField},
      {R"({"id":null,"method":"mcpServer/elicitation/request"})", K::missingRequiredField},
      {R"({"id":1,"method":"item/tool/call","params":{"tool":"t"}})", K::missingRequiredField},
      {R"({"id":1,"method":"item/tool/call","params":{"callId":"c"}})", K::missingRequiredField},
      {R"({"method":"item/tool/call","params":{"callId":"c","tool":"t"}})", K::missingRequiredField},
  };
  // Without a throw, ADD_FAILURE records a non-fatal failure and the loop moves on to the next
  // row.
  for (const auto& [line, kind] : missingOrWrong) {
    try {
      P::parseInboundLine(line);
      ADD_FAILURE() << "no throw: " << line;
    } catch (const CodexAppServerProtocolError& e) {
      // Only the protocol error type is caught, and comparing kind() tells invalidJSON apart from
      // missingRequiredField.
      EXPECT_EQ(e.kind(), kind) << line;
    }
  }
  // The rows are plain text, empty input, a truncated object, an invalid UTF-8 sequence inside a
  // string, and two values on one line. nlohmann::json rejects each of them before any protocol
  // check runs.
  for (const char* notJson : {"plain text", "", "{\"id\":1", "{\"a\":\"\xC3\x28\"}", "{} {}"})
    EXPECT_THROW(P::parseInboundLine(notJson), nlohmann::json::parse_error) << notJson;
  // A bare scalar is not a message at all: the parser's own refusal, like text that is not JSON.
  for (const char* scalar : {R"("text")", "42", "-1.5e3", "true", "false", "null", " 7 "})
    EXPECT_THROW(P::parseInboundLine(scalar), nlohmann::json::parse_error) << scalar;
  // Checked alone because nlohmann raises out_of_range here, not parse_error.
  EXPECT_THROW(P::parseInboundLine(R"({"id":1,"error":{"code":-3E600}})"), nlohmann::json::out_of_range)
      << "a number beyond a double is the JSON parser's refusal, like any other";
}

// Arrays nested far deeper than any walk could follow by recursion, in a line far under the
// line cap (200 KB). Wherever the agent puts them, a member that is read only by its shape falls
// back to its default, a required one throws, and nothing follows the nesting down.
TEST(CodexAppServerInboundParser, DeeplyNestedMembersNeverCrash) {
  using K = CodexAppServerProtocolError::Kind;
  // Each @ below expands to 200,000 characters: 100,000 opening brackets and then 100,000 closing
  // ones, one array nested 100,000 levels deep.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  using Outcome = std::variant<CodexAppServerInboundEvent, K>;
  // Lets a single table mix events the parser must return with error kinds it must throw.
  struct DeepCase {
    const char* name;
    const char* line;  // every @ stands for the deep value
    // std::variant equality needs the same alternative and then equal values, so an event never
    // matches an error kind.
    Outcome expected;
  };
  // This is the message expected when an error's message is missing or unusable.
  const std::string defaultError = "Codex App Server returned an error.";
  // The whole line as the array is invalidJSON. Optional members fall back to defaults: an empty
  // delta, "completed", false, or fixed approval texts. Required ones, such as a turn id, question
  // id, approval id, tool name or tool arguments, throw missingRequiredField. So does a deep value
  // anywhere under requested permissions, even "macos", which is never granted.
  const std::vector<DeepCase> cases = {
      {"the whole line", "@", K::invalidJSON},
      {"an unread member", R"({"extra":@})", E::Ignored{}},
      {"a reply's thread", R"({"id":2,"result":{"thread":@}})", E::Response{2}},
      {"a reply's thread id", R"({"id":2,"result":{"thread":{"id":@}}})", E::Response{2}},
      {"a reply's id", R"({"id":@,"result":{}})", E::Ignored{}},
      {"an error reply's message", R"({"id":5,"error":{"message":@,"data":@}})", E::Error{5, defaultError}},
      {"an error notification", R"({"method":"error","params":{"error":@,"willRetry":@}})",
       E::Error{std::nullopt, defaultError}},
      {"a message delta", R"({"method":"item/agentMessage/delta","params":{"delta":@}})", E::AgentMessageDelta{""}},
      {"a started turn's items", R"({"method":"turn/started","params":{"threadId":"t","turn":{"id":"u","items":@}}})",
       E::TurnStarted{"t", "u"}},
      {"a started turn's id", R"({"method":"turn/started","params":{"threadId":"t","turn":{"id":@}}})",
       K::missingRequiredField},
      {"a completed turn's status", R"({"method":"turn/completed","params":{"status":@,"turn":{"status":@}}})",
       E::TurnCompleted{"completed"}},
      {"a failed MCP call's texts",
       R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","status":"failed","server":@,"tool":"t",
           "error":@,"result":{"message":@,"content":@}}}})",
       E::ToolCallCompleted{"failed", std::nullopt, "t"}},
      {"a failed MCP call's content text",
       R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","status":"failed","tool":"t",
           "result":{"content":[{"text":@}]}}}})",
       E::ToolCallCompleted{"failed", std::nullopt, "t"}},
      {"a thread status", R"({"method":"thread/status/changed","params":{"status":{"type":"active","activeFlags":@},
           "activeFlags":@}})",
       E::ThreadWaitingOnApproval{false}},
      {"a question's options and texts",
       R"({"id":20,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q","header":@,"question":@,
           "options":@}]}})",
       E::ApprovalRequest{{20, Kind::toolUserInput, "Codex approval", "Codex is requesting input.",
                           Pay::ToolUserInput{"q", "Accept"}, Pay::ToolUserInput{"q", "Decline"}}}},
      {"an option's label",
       R"({"id":20,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q","options":[{"label":@},
           {"label":"Deny"}]}]}})",
       E::ApprovalRequest{{20, Kind::toolUserInput, "Codex approval", "Codex is requesting input.",
                           Pay::ToolUserInput{"q", "Accept"}, Pay::ToolUserInput{"q", "Deny"}}}},
      {"a question's id", R"({"id":20,"method":"item/tool/requestUserInput","params":{"questions":[{"id":@}]}})",
       K::missingRequiredField},
      {"a later question", R"({"id":20,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q"},@]}})",
       K::missingRequiredField},
      {"a command approval's texts",
       R"({"id":22,"method":"item/commandExecution/requestApproval","params":{"reason":@,"command":@}})",
       E::ApprovalRequest{{22, Kind::commandExecution, "Codex command approval", "Codex wants to run a command.",
                           Pay::CommandDecision{"accept"}, Pay::CommandDecision{"cancel"}}}},
      {"a file-change approval's texts",
       R"({"id":24,"method":"item/fileChange/requestApproval","params":{"reason":@,"grantRoot":@}})",
       E::ApprovalRequest{{24, Kind::fileChange, "Codex file-change approval", "Codex wants to change files.",
                           Pay::FileChangeDecision{"accept"}, Pay::FileChangeDecision{"cancel"}}}},
      {"a permissions approval's reason", R"({"id":26,"method":"item/permissions/requestApproval","params":{"reason":@}})",
       E::ApprovalRequest{{26, Kind::permissions, "Codex permissions approval", "Codex wants additional permissions.",
                           Pay::PermissionsGranted{CodexAppServerJSONValue::emptyObject(), "turn"},
                           Pay::PermissionsDenied{}}}},
      {"the requested permissions",
       R"({"id":26,"method":"item/permissions/requestApproval","params":{"permissions":{"network":@}}})",
       K::missingRequiredField},
      {"a permission that is never granted",
       R"({"id":26,"method":"item/permissions/requestApproval","params":{"permissions":{"macos":@}}})",
       K::missingRequiredField},
      {"an elicitation's texts",
       R"({"id":27,"method":"mcpServer/elicitation/request","params":{"message":@,"serverName":@,"requestedSchema":@}})",
       E::ApprovalRequest{{27, Kind::mcpElicitation, "MCP server approval", "Codex is requesting MCP approval.",
                           Pay::McpElicitationAccept{}, Pay::McpElicitationDecline{}}}},
      {"an approval's id", R"({"id":@,"method":"item/commandExecution/requestApproval"})", K::missingRequiredField},
      {"a tool call's arguments",
       R"({"id":40,"method":"item/tool/call","params":{"callId":"c","tool":"t","arguments":@}})",
       K::missingRequiredField},
      {"a tool call's namespace",
       R"({"id":40,"method":"item/tool/call","params":{"callId":"c","tool":"t","namespace":@,"turnId":@}})",
       E::DynamicToolCall{{40, "c", std::nullopt, "t", CodexAppServerJSONValue::emptyObject()}}},
      {"a tool call's name", R"({"id":40,"method":"item/tool/call","params":{"callId":"c","tool":@}})",
       K::missingRequiredField},
      {"a request we do not serve", R"({"id":11,"method":"account/refresh","params":@})",
       E::UnsupportedServerRequest{11, "account/refresh"}},
      {"a notification we do not read", R"({"method":"thread/tokenUsage/updated","params":@})", E::Ignored{}},
      {"the method", R"({"id":11,"method":@})", E::Ignored{}},
  };
  // SCOPED_TRACE adds the case name to any failure in this iteration, since the line itself is too
  // long to print.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    // Copies the template character by character and swaps every @ for the deep value. A template
    // with three @ therefore grows by 600,000 characters.
    for (const char* p = c.line; *p; ++p) {
      if (*p == '@')
        line += deep;
      else
        line += *p;
    }
    Outcome got = K::invalidUTF8;  // never thrown by the parser
    // Only protocol errors are caught below; any other exception leaves the loop and fails the
    // test.
    try {
      got = P::parseInboundLine(line);
    } catch (const CodexAppServerProtocolError& e) {
      // A thrown error becomes the kind alternative, so it is compared against the expectation
      // just like a returned event.
      got = e.kind();
    }
    // Compared, not printed: the line is 200 KB.
    EXPECT_TRUE(got == c.expected);
  }
}

// Checks that captured traffic with many unread members still maps to the same events as the
// minimal lines above.
TEST(CodexAppServerInboundParser, LinesFromTheRealAgent) {
  // Captured from the pinned agent CLI's app-server: initialize reply, a notification we do not
  // read, the thread/start reply and its thread/started notification, all with many extra members.
  std::ifstream in(std::string(KESTRIN_TEST_FIXTURES) + "/codex-handshake-lines.jsonl");
  // Fails fatally when the fixture cannot be opened, so an empty event list is never mistaken for
  // a parse result.
  ASSERT_TRUE(in) << "fixture missing";
  std::vector<CodexAppServerInboundEvent> events;
  // Produces one event per line, in file order; getline drops the newline, and any parser
  // exception fails the test here.
  for (std::string line; std::getline(in, line);) events.push_back(P::parseInboundLine(line));
  // ASSERT rather than EXPECT, because the indexing below needs exactly four events.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (E::Response{1}));
  EXPECT_EQ(events[1], (E::Ignored{}));
  ASSERT_NE(events[2].get<E::ThreadStarted>(), nullptr);
  // The thread/start reply answers request 2. Its thread id comes from the real agent, so only
  // that it is non-empty is pinned.
  EXPECT_EQ(events[2].get<E::ThreadStarted>()->requestID, 2);
  EXPECT_FALSE(events[2].get<E::ThreadStarted>()->threadID.empty());
  // The thread/started notification is Ignored, as in the first table. The thread id is taken from
  // the reply instead.
  EXPECT_EQ(events[3], (E::Ignored{}));

  // Turn traffic in the agent's own shapes (status inside the turn object, emittedAtMs, ...).
  const std::vector<Case> cases = {
      {R"({"method":"turn/started","params":{"threadId":"thr","turn":{"id":"turn-9","items":[],"itemsView":"full",
          "status":"inProgress","error":null,"startedAt":1797262777,"completedAt":null,"durationMs":null}},
          "emittedAtMs":1797262777429})",
       E::TurnStarted{"thr", "turn-9"}},
      {R"({"method":"turn/completed","params":{"threadId":"thr","turn":{"id":"turn-9","items":[],"status":"interrupted",
          "error":null,"startedAt":1,"completedAt":2,"durationMs":1000}},"emittedAtMs":1})",
       E::TurnCompleted{"interrupted"}},
      {R"({"method":"thread/status/changed","params":{"threadId":"thr","status":{"type":"active",
          "activeFlags":["waitingOnApproval"]}},"emittedAtMs":1})",
       E::ThreadWaitingOnApproval{true}},
      {R"({"method":"item/agentMessage/delta","params":{"threadId":"thr","turnId":"turn-9","itemId":"msg_1",
          "delta":"Done."},"emittedAtMs":1})",
       E::AgentMessageDelta{"Done."}},
  };
  // The agent's extra members, such as emittedAtMs, items, timestamps and ids, must not change the
  // event each line yields.
  for (const auto& c : cases) EXPECT_EQ(P::parseInboundLine(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace kestrin
