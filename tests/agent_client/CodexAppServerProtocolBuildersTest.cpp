// Outbound messages: every optional-member rule, every approval reply shape, and the framing.

#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/protocol/CodexAppServerProtocolError.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

namespace P = CodexAppServerProtocol;
using Json = CodexAppServerMessage;

// Every thread/start and turn/start message carries this approval policy. Messages are compared as
// whole objects, so an added, dropped or renamed flag fails the test.
const Json kGranular = Json::parse(R"({"granular":{"sandbox_approval":true,"rules":true,"skill_approval":true,
  "request_permissions":true,"mcp_elicitations":true}})");

// Every tool shares one description and one input schema, so cases differ only in the tool's name
// and whether it has a namespace.
CodexAppServerDynamicToolSpec tool(std::string name, std::optional<std::string> ns) {
  return {std::move(name), std::move(ns), "Does a thing.",
          CodexAppServerJSONValue::from(Json::parse(R"({"type":"object","properties":{"n":{"type":"integer"}}})"))};
}

// Only the request id varies here. The client info and the experimental capability are fixed in
// the builder.
TEST(CodexAppServerProtocolBuilders, HandshakeMessages) {
  EXPECT_EQ(P::initializeRequest(1), Json::parse(R"({"id":1,"method":"initialize","params":{
    "clientInfo":{"name":"kestrin","title":"Kestrin","version":"0.1.0"},"capabilities":{"experimentalApi":true}}})"));
  EXPECT_EQ(P::initializedNotification(), Json::parse(R"({"method":"initialized"})"));
}

TEST(CodexAppServerProtocolBuilders, ThreadStartOptionalMembers) {
  struct Case {
    const char* name;
    std::vector<CodexAppServerDynamicToolSpec> tools;
    std::optional<std::string> instructions;
    Json config;
    Json expectedExtra;  // members beyond cwd, approvalPolicy and approvalsReviewer
  };
  // Instructions made only of white space are left out entirely, while non-blank ones are sent
  // untrimmed. An empty config object is omitted rather than sent as {}.
  const std::vector<Case> cases = {
      {"nothing optional", {}, std::nullopt, Json::object(), Json::object()},
      {"blank instructions are left out", {}, std::string(" \n\t "), Json::object(), Json::object()},
      {"instructions keep their white space", {}, std::string("\n  Be brief.  \n"), Json::object(),
       Json{{"developerInstructions", "\n  Be brief.  \n"}}},
      {"config only with members", {}, std::nullopt, Json::parse(R"({"mcp_servers":{"cu":{"command":"x"}}})"),
       Json::parse(R"({"config":{"mcp_servers":{"cu":{"command":"x"}}}})")},
      {"tools in order, namespace only when present",
       {tool("desktop_action", "kestrin"), tool("plain", std::nullopt)},
       std::nullopt,
       Json::object(),
       Json::parse(R"({"dynamicTools":[
          {"name":"desktop_action","namespace":"kestrin","description":"Does a thing.",
           "inputSchema":{"type":"object","properties":{"n":{"type":"integer"}}}},
          {"name":"plain","description":"Does a thing.",
           "inputSchema":{"type":"object","properties":{"n":{"type":"integer"}}}}]})")},
  };
  for (const auto& c : cases) {
    // These three members appear in every case. update() merges the case's extra members on top,
    // so a case with an empty extra object checks that nothing else is sent.
    Json expectedParams{{"cwd", "/home/u/ws"}, {"approvalPolicy", kGranular}, {"approvalsReviewer", "user"}};
    expectedParams.update(c.expectedExtra);
    const Json expected{{"id", 2}, {"method", "thread/start"}, {"params", expectedParams}};
    EXPECT_EQ(P::threadStartRequest(2, "/home/u/ws", c.tools, c.instructions, c.config), expected) << c.name;
  }
}

TEST(CodexAppServerProtocolBuilders, TurnStartInputsAndSandbox) {
  // Even with no sandbox and no extra inputs, the message has one text input item with an empty
  // text_elements list and a fixed model.
  const Json bare = P::turnStartRequest(3, "thr", "hi", "/w", std::nullopt, {});
  // kGranular is spliced in through dump() because the expected message is assembled as text
  // before it is parsed.
  EXPECT_EQ(bare, Json::parse(R"({"id":3,"method":"turn/start","params":{"threadId":"thr","cwd":"/w","model":"gpt-5.5",
    "input":[{"type":"text","text":"hi","text_elements":[]}],"approvalsReviewer":"user","approvalPolicy":)" +
                                kGranular.dump() + "}}"));
  // A missing sandbox policy leaves the member out rather than sending null.
  EXPECT_FALSE(bare["params"].contains("sandboxPolicy"));

  // A sandbox name becomes an object with a type member. Extra input items follow the text item in
  // the order given.
  const Json full = P::turnStartRequest(
      4, "thr", "look", "/w", std::string("readOnly"),
      {CodexAppServerTurnInputItem::localImage("/tmp/s.jpg"), CodexAppServerTurnInputItem::skill("cu", "/p/SKILL.md")});
  EXPECT_EQ(full["params"]["sandboxPolicy"], Json::parse(R"({"type":"readOnly"})"));
  EXPECT_EQ(full["params"]["input"], Json::parse(R"([{"type":"text","text":"look","text_elements":[]},
    {"type":"localImage","path":"/tmp/s.jpg"},{"type":"skill","name":"cu","path":"/p/SKILL.md"}])"));
}

// Steer names the turn as expectedTurnId, while interrupt uses turnId. Both carry the thread id.
TEST(CodexAppServerProtocolBuilders, SteerAndInterrupt) {
  EXPECT_EQ(P::turnSteerRequest(5, "thr", "turn-1", "also this"),
            Json::parse(R"({"id":5,"method":"turn/steer","params":{"threadId":"thr","expectedTurnId":"turn-1",
              "input":[{"type":"text","text":"also this","text_elements":[]}]}})"));
  EXPECT_EQ(P::turnInterruptRequest(6, "thr", "turn-1"),
            Json::parse(R"({"id":6,"method":"turn/interrupt","params":{"threadId":"thr","turnId":"turn-1"}})"));
}

TEST(CodexAppServerProtocolBuilders, ToolCallResponses) {
  using Item = CodexAppServerDynamicToolContentItem;
  struct Case {
    CodexAppServerDynamicToolCallResult result;
    const char* expectedResult;
  };
  // A string result becomes one inputText item, and an image item becomes inputImage with its URL.
  // An empty list stays an empty contentItems array, here with success false.
  const std::vector<Case> cases = {
      {{true, "done"}, R"({"success":true,"contentItems":[{"type":"inputText","text":"done"}]})"},
      {{true, std::vector{Item::image("data:image/png;base64,AAA")}},
       R"({"success":true,"contentItems":[{"type":"inputImage","imageUrl":"data:image/png;base64,AAA"}]})"},
      {{false, std::vector<Item>{}}, R"({"success":false,"contentItems":[]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(P::dynamicToolCallResponse(9, c.result), (Json{{"id", 9}, {"result", Json::parse(c.expectedResult)}}))
        << c.expectedResult;
}

TEST(CodexAppServerProtocolBuilders, ApprovalReplyShapes) {
  using Pay = CodexAppServerApprovalPayload;
  struct Case {
    CodexAppServerApprovalPayload payload;
    const char* expectedResult;
  };
  // User input nests the chosen label in an answers list under its question id. Denied permissions
  // send an empty object with scope turn. An elicitation accept sends empty content, while decline
  // and cancel send null content.
  const std::vector<Case> cases = {
      {Pay::ToolUserInput{"q1", "Allow once"}, R"({"answers":{"q1":{"answers":["Allow once"]}}})"},
      {Pay::CommandDecision{"accept"}, R"({"decision":"accept"})"},
      {Pay::CommandDecision{"cancel"}, R"({"decision":"cancel"})"},
      {Pay::FileChangeDecision{"cancel"}, R"({"decision":"cancel"})"},
      {Pay::PermissionsGranted{CodexAppServerJSONValue::from(Json::parse(R"({"network":{"enabled":true}})")), "turn"},
       R"({"permissions":{"network":{"enabled":true}},"scope":"turn"})"},
      {Pay::PermissionsDenied{}, R"({"permissions":{},"scope":"turn"})"},
      {Pay::McpElicitationAccept{}, R"({"action":"accept","content":{},"_meta":null})"},
      {Pay::McpElicitationDecline{}, R"({"action":"decline","content":null,"_meta":null})"},
      {Pay::McpElicitationCancel{}, R"({"action":"cancel","content":null,"_meta":null})"},
  };
  for (const auto& c : cases) {
    const Json reply = P::approvalResponse(12, c.payload);
    EXPECT_EQ(reply, (Json{{"id", 12}, {"result", Json::parse(c.expectedResult)}})) << c.expectedResult;
    // A reply carries only id and result: no method and no jsonrpc version member.
    EXPECT_FALSE(reply.contains("method"));
    EXPECT_FALSE(reply.contains("jsonrpc"));
  }
}

TEST(CodexAppServerProtocolBuilders, EncodeLineIsOneCompactLine) {
  // The prompt holds a line feed and a CR LF. Encoding must escape them inside the string so the
  // frame stays one line.
  const std::string line = P::encodeLine(P::turnStartRequest(3, "t", "line one\nline two\r\n", "/w", std::nullopt, {}));
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "exactly one line feed, at the end";
  EXPECT_EQ(line.find("  "), std::string::npos) << "compact";
  EXPECT_EQ(Json::parse(line)["params"]["input"][0]["text"], "line one\nline two\r\n");

  // Numbers and booleans keep their kinds on the wire.
  const std::string tools = P::encodeLine(Json{{"n", CodexAppServerJSONValue::from(3).jsonObject()}, {"b", true}});
  // The integer 3 passes through the JSON value type, which stores numbers as floats, so it
  // appears on the wire as 3.0. Booleans are written as true or false.
  EXPECT_NE(tools.find("\"n\":3.0"), std::string::npos) << tools;
  EXPECT_NE(tools.find("\"b\":true"), std::string::npos) << tools;
}

TEST(CodexAppServerProtocolBuilders, EncodeLineRefusesInvalidUtf8) {
  try {
    // The steer text contains a byte sequence that is not valid UTF-8. The error is expected from
    // encodeLine, not from building the message.
    P::encodeLine(P::turnSteerRequest(7, "t", "u", std::string("bad \xC3\x28 byte")));
    FAIL() << "expected invalidUTF8";
  } catch (const CodexAppServerProtocolError& e) {
    // The failure is told apart by its kind() enum rather than by parsing the message text.
    EXPECT_EQ(e.kind(), CodexAppServerProtocolError::Kind::invalidUTF8);
    EXPECT_EQ(std::string(e.what()).find("invalidUTF8"), std::string::npos) << "no case names shown";
  }
}

}  // namespace
}  // namespace kestrin
