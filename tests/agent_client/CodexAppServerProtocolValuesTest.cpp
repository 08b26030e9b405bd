// Protocol value types: JSON value conversion, answer labels, tool call names, trace lines and
// the trace buffer, and line splitting with the inbound line cap.

#include "agent_client/transport/CodexAppServerLineSplitter.h"
#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/protocol/CodexAppServerProtocolError.h"
#include "agent_client/transport/CodexAppServerTraceBuffer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrin {
namespace {

namespace P = CodexAppServerProtocol;
using Json = CodexAppServerMessage;
using E = CodexAppServerInboundEvent;

// Every number comes back as a float, including small integers, negatives and the largest unsigned
// 64-bit value. Booleans stay booleans at every depth, and null stays null.
TEST(CodexAppServerJSONValue, RoundTripKeepsKinds) {
  const auto value = CodexAppServerJSONValue::fromJSON(
      Json::parse(R"({"flag":true,"off":false,"n":3,"neg":-2,"big":18446744073709551615,"f":0.25,"s":"x","z":null,
                      "list":[1,true,{"deep":[false]}]})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->kind(), CodexAppServerJSONValue::Kind::object);
  const Json& back = value->jsonObject();
  EXPECT_TRUE(back["flag"].is_boolean());
  EXPECT_TRUE(back["list"][1].is_boolean());
  EXPECT_TRUE(back["list"][2]["deep"][0].is_boolean());
  EXPECT_TRUE(back["n"].is_number_float());
  EXPECT_EQ(back["n"].get<double>(), 3.0);
  EXPECT_EQ(back["neg"].get<double>(), -2.0);
  EXPECT_EQ(back["f"].get<double>(), 0.25);
  EXPECT_TRUE(back["z"].is_null());
  // Converting the converted form again changes nothing.
  EXPECT_EQ(CodexAppServerJSONValue::fromJSON(back), value);
  // An ordered source compares equal to a sorted one: member order is not part of the value.
  EXPECT_EQ(CodexAppServerJSONValue::fromJSON(nlohmann::ordered_json::parse(R"({"b":1,"a":2})")),
            CodexAppServerJSONValue::fromJSON(Json::parse(R"({"a":2,"b":1})")));
  // true and 1 are different values: a boolean is never folded into the number kind.
  EXPECT_NE(CodexAppServerJSONValue::from(true), CodexAppServerJSONValue::from(1));
}

// fromJSON returns an empty result for binary data anywhere in the tree, for a discarded value and
// for nesting beyond the limit. from() throws invalid_argument in the same cases.
TEST(CodexAppServerJSONValue, RefusesWhatIsNotPlainJSON) {
  EXPECT_FALSE(CodexAppServerJSONValue::fromJSON(Json::binary({1, 2})));
  EXPECT_FALSE(CodexAppServerJSONValue::fromJSON(Json{{"ok", 1}, {"bad", Json::array({Json::binary({1})})}}));
  EXPECT_FALSE(CodexAppServerJSONValue::fromJSON(Json(Json::value_t::discarded)));
  // 2000 nested arrays go far past maxDepth, in both this test and the inbound tool call below.
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  EXPECT_FALSE(CodexAppServerJSONValue::fromJSON(Json::parse(deep))) << "nesting beyond the limit";
  EXPECT_THROW(CodexAppServerJSONValue::from(Json::binary({1})), std::invalid_argument);
  // A tool call whose arguments cannot be held is a missing field, not a crash.
  EXPECT_THROW(P::parseInboundLine(R"({"id":1,"method":"item/tool/call","params":{"callId":"c","tool":"t","arguments":)" +
                                   deep + "}}"),
               CodexAppServerProtocolError);
}

// Counting the outermost value as depth 0, every value, scalar or container, may sit at depth
// maxDepth and no deeper. For example, maxDepth+1 arrays put the innermost empty array at
// maxDepth, and maxDepth arrays put the number 1 there too.
TEST(CodexAppServerJSONValue, DepthLimitCountsEveryLevel) {
  const auto nested = [](std::size_t arrays, const std::string& inner) {
    return std::string(arrays, '[') + inner + std::string(arrays, ']');
  };
  const std::size_t limit = CodexAppServerJSONValue::maxDepth;
  struct Case {
    const char* name;
    std::string text;
    bool converts;
  };
  // Objects count as a level like arrays, and a shallow sibling does not hide a deep branch later
  // in the same array. The 100,000-level case must be refused, not crash.
  const std::vector<Case> cases = {
      {"the innermost array at the limit", nested(limit + 1, ""), true},
      {"an empty array one level below it", nested(limit + 2, ""), false},
      {"a number at the limit", nested(limit, "1"), true},
      {"a number one level below it", nested(limit + 1, "1"), false},
      {"objects count like arrays", R"({"a":)" + nested(limit, "") + "}", true},
      {"objects below the limit", R"({"a":)" + nested(limit, R"({"b":1})") + "}", false},
      {"deep after a shallow sibling", "[1,[2]," + nested(limit + 1, "") + "]", false},
      {"far deeper than the stack could follow", nested(100'000, ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodexAppServerJSONValue::fromJSON(Json::parse(c.text)).has_value(), c.converts);
  }
}

// Builds an options list of {"label": text} objects in the given order.
Json options(std::initializer_list<const char*> labels) {
  Json list = Json::array();
  for (const char* l : labels) list.push_back(Json{{"label", l}});
  return list;
}

TEST(CodexAppServerAnswerLabels, KeywordsAsWholeWords) {
  struct Case {
    Json options;
    P::AnswerLabels expected;
  };
  // Each side falls back to Accept or Decline on its own when nothing matches. Matching is by
  // whole word and ignores case. Accept keywords are tried before the order of the options, so
  // accept beats an earlier yes; among decline words, cancel beats no. A refusal such as "don't
  // allow" or "never allow" is never the accept label, and the decline label is never the chosen
  // accept label. Options without a string label are skipped, but a list holding anything other
  // than objects falls back entirely.
  const std::vector<Case> cases = {
      {options({"Allow once", "Deny"}), {"Allow once", "Deny"}},
      {options({"Yes", "Accept all"}), {"Accept all", "Decline"}},  // keyword-major: accept beats an earlier yes
      {Json::array(), {"Accept", "Decline"}},
      {Json(), {"Accept", "Decline"}},
      {options({"Yes, Allow", "NO"}), {"Yes, Allow", "NO"}},         // case-insensitive
      {options({"Acknowledge", "Continue"}), {"Accept", "Decline"}},  // "no" inside a word is not "no"
      {options({"Approved plan", "Nope"}), {"Accept", "Decline"}},
      {options({"Yes", "No", "Cancel"}), {"Yes", "Cancel"}},  // decline words are tried in order
      {options({"Yes, cancel it"}), {"Yes, cancel it", "Decline"}},  // never the accept label
      {options({"Accept / Decline"}), {"Accept / Decline", "Decline"}},
      {options({"ÉTAT: yes", "non"}), {"ÉTAT: yes", "Decline"}},
      // A refusal that names the accept word is never the accept answer.
      {options({"Don't allow", "Allow"}), {"Allow", "Don't allow"}},
      {options({"Don’t allow", "Never allow", "No, deny"}), {"Accept", "No, deny"}},
      {options({"Never allow", "Allow"}), {"Allow", "Never allow"}},
      {options({"Yes, and don't ask again", "No"}), {"Yes, and don't ask again", "No"}},
      {Json::parse(R"([{"label":"Allow"},{"description":"x"},{"label":5},{"label":"Deny"}])"), {"Allow", "Deny"}},
      {Json::parse(R"([{"label":"Allow"},"Deny"])"), {"Accept", "Decline"}},  // not a list of objects
  };
  for (const auto& c : cases) EXPECT_EQ(P::answerLabels(c.options), c.expected) << c.options.dump();
}

// Parsing the request builds both replies up front. Here no option is decline-like, so the decline
// reply must send the literal "Decline" and never the accept option.
TEST(CodexAppServerAnswerLabels, CancelNeverSendsTheAffirmativeAnswer) {
  const auto request = P::parseInboundLine(
      R"({"id":9,"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q",
          "options":[{"label":"Yes, and don't ask again"},{"label":"Acknowledge"}]}]}})");
  const auto& r = request.get<E::ApprovalRequest>()->request;
  EXPECT_EQ(P::approvalResponse(9, r.declinePayload)["result"]["answers"]["q"]["answers"][0], "Decline");
  EXPECT_EQ(P::approvalResponse(9, r.acceptPayload)["result"]["answers"]["q"]["answers"][0], "Yes, and don't ask again");
}

TEST(CodexAppServerDisplayText, RemovesControlAndBidiCharacters) {
  // Line feed and tab survive. Other control bytes are dropped one by one, so the printable rest
  // of an escape sequence stays. C1 controls and bidi formatting characters are removed, while
  // other multi-byte characters are kept whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"a\nb\tc", "a\nb\tc"},
      {"bell\a esc\x1b[31m del\x7f", "bell esc[31m del"},
      {"c1 \xC2\x85 \xC2\x9B", "c1  "},
      {"\xE2\x80\xAEreversed\xE2\x80\xAC \xE2\x81\xA6iso\xE2\x81\xA9 \xE2\x80\x8Fmark", "reversed iso mark"},
      {"emoji \xF0\x9F\x99\x82 stays", "emoji \xF0\x9F\x99\x82 stays"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(P::displaySafeText(in), out) << in;
}

// displayName joins namespace and tool with a dot, or shows the tool alone. traceIdentifier puts
// the request id and a colon in front of it.
TEST(CodexAppServerDynamicToolCallRequest, NamesForDisplayAndTrace) {
  CodexAppServerDynamicToolCallRequest withNamespace{7, "c", "kestrin", "desktop_action", {}};
  EXPECT_EQ(withNamespace.displayName(), "kestrin.desktop_action");
  EXPECT_EQ(withNamespace.traceIdentifier(), "7:kestrin.desktop_action");
  CodexAppServerDynamicToolCallRequest bare{8, "c", std::nullopt, "screenshot", {}};
  EXPECT_EQ(bare.displayName(), "screenshot");
  EXPECT_EQ(bare.traceIdentifier(), "8:screenshot");
}

TEST(CodexAppServerTrace, LineTexts) {
  // A string method gives the method name, plus #id when there is an id. Otherwise an id alone
  // makes it a response, even when method is a non-string, and a message with neither is just
  // "message".
  const std::vector<std::pair<Json, std::string>> outbound = {
      {P::turnStartRequest(3, "t", "p", "/w", std::nullopt, {}), "outbound turn/start#3"},
      {P::initializedNotification(), "outbound initialized"},
      {P::approvalResponse(12, CodexAppServerApprovalPayload::PermissionsDenied{}), "outbound response#12"},
      {Json{{"method", 5}, {"id", 4}}, "outbound response#4"},
      {Json{{"other", 1}}, "outbound message"},
  };
  for (const auto& [message, line] : outbound) EXPECT_EQ(CodexAppServerTraceEvent::outbound(message).logLine, line);

  CodexAppServerApprovalRequest approval;
  approval.requestID = 9;
  approval.kind = CodexAppServerApprovalRequest::Kind::commandExecution;
  const CodexAppServerDynamicToolCallRequest call{7, "c", "kestrin", "screenshot", {}};
  // Inbound lines carry ids, statuses and names but no free text from the agent: the message
  // delta's words and the tool call's extra fields are left out. An error adds #id only when it
  // has one.
  const std::vector<std::pair<CodexAppServerInboundEvent, std::string>> inbound = {
      {E::Response{1}, "inbound response#1"},
      {E::ThreadStarted{2, "thr"}, "inbound threadStarted#2:thr"},
      {E::TurnStarted{"thr", "u"}, "inbound turnStarted:thr:u"},
      {E::AgentMessageDelta{"secret words"}, "inbound agentMessageDelta"},
      {E::ToolCallCompleted{"failed", "x", "s.t"}, "inbound toolCallCompleted:failed"},
      {E::TurnCompleted{"completed"}, "inbound turnCompleted:completed"},
      {E::ThreadWaitingOnApproval{true}, "inbound threadWaitingOnApproval:true"},
      {E::ThreadWaitingOnApproval{false}, "inbound threadWaitingOnApproval:false"},
      {E::ApprovalRequest{approval}, "inbound approvalRequest#9:commandExecution"},
      {E::DynamicToolCall{call}, "inbound dynamicToolCall#7:kestrin.screenshot"},
      {E::UnsupportedServerRequest{11, "account/refresh"}, "inbound unsupportedServerRequest#11:account/refresh"},
      {E::Error{std::nullopt, "quota"}, "inbound error:quota"},
      {E::Error{5, "bad"}, "inbound error#5:bad"},
      {E::Ignored{}, "inbound ignored"},
  };
  for (const auto& [event, line] : inbound) EXPECT_EQ(CodexAppServerTraceEvent::inbound(event).logLine, line);

  EXPECT_EQ(CodexAppServerTraceEvent::dynamicToolStarted(call).logLine, "dynamicToolStarted 7:kestrin.screenshot");
  EXPECT_EQ(CodexAppServerTraceEvent::dynamicToolCompleted(call, false).logLine,
            "dynamicToolCompleted 7:kestrin.screenshot:success=false");
}

TEST(CodexAppServerTraceBuffer, KeepsTheNewestThirtyLines) {
  CodexAppServerTraceBuffer buffer;
  EXPECT_EQ(buffer.diagnosticSuffix(), "") << "no Trace block without lines";
  for (int i = 1; i <= 31; ++i) buffer.record({"line " + std::to_string(i)});
  const auto lines = buffer.lines();
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 31");
  std::string expected = "\n\nTrace:\nline 2";
  for (int i = 3; i <= 31; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_EQ(buffer.diagnosticSuffix(), expected);
}

// A capacity of 1000 holds all 4 × 200 = 800 records, so the count shows that no concurrent record
// was lost.
TEST(CodexAppServerTraceBuffer, RecordsFromSeveralThreads) {
  CodexAppServerTraceBuffer buffer(1000);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&buffer] {
      for (int i = 0; i < 200; ++i) buffer.record({"x"});
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(buffer.lines().size(), 800u);
}

TEST(CodexAppServerLineSplitter, SplitsAcrossChunks) {
  // With a cap of 16, no line here comes close to the limit; this test checks only how lines are
  // split.
  CodexAppServerLineSplitter splitter(16);
  splitter.append("{\"a\":1}\n{\"b\"");
  auto n = splitter.next();
  EXPECT_EQ(n.status, CodexAppServerLineSplitter::Status::line);
  EXPECT_EQ(n.line, "{\"a\":1}");
  EXPECT_EQ(splitter.next().status, CodexAppServerLineSplitter::Status::needMore);
  splitter.append(":2}\n\ntail");
  EXPECT_EQ(splitter.next().line, "{\"b\":2}");
  // The two adjacent line feeds yield one empty line, which is returned as a line and not skipped.
  n = splitter.next();
  EXPECT_EQ(n.status, CodexAppServerLineSplitter::Status::line);
  EXPECT_EQ(n.line, "");
  EXPECT_EQ(splitter.next().status, CodexAppServerLineSplitter::Status::needMore);
  // finish() hands back the unterminated tail once, then nothing.
  EXPECT_EQ(splitter.finish(), std::optional<std::string>("tail"));
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

// What the transport hands out, chunk by chunk as the pipe delivers it.
TEST(CodexAppServerLineSplitter, PreparesEachLineLikeTheTransport) {
  struct Case {
    const char* name;
    std::size_t cap;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    bool tooLong;
  };
  // A CR is removed only directly before an LF, even when the two arrive in different chunks, and
  // from the end of a final partial line. The cap counts raw bytes, excluding the CR LF but
  // including a CR inside the line: the four raw bytes fit a cap of 4 even though repair makes the
  // line longer. Once a line is over the cap, no later line is returned.
  const std::vector<Case> cases = {
      {"CRLF line ends", 64, {"a\r\nb\r\n"}, {"a", "b"}, false},
      {"a lone CR inside a line stays", 64, {"a\rb\n"}, {"a\rb"}, false},
      {"CR and LF in different chunks", 64, {"a\r", "\nb\n"}, {"a", "b"}, false},
      {"invalid UTF-8 is repaired", 64, {"{\"t\":\"\xC3\x28\"}\n"}, {"{\"t\":\"\xEF\xBF\xBD(\"}"}, false},
      {"a character split across chunks stays whole", 64, {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}, false},
      {"a partial last line loses its CR too", 64, {"x\ntail\r"}, {"x", "tail"}, false},
      {"the cap counts the line without its CR LF", 4, {"abcd\r\n"}, {"abcd"}, false},
      {"a line at the cap waiting for its LF after the CR", 4, {"abcd\r", "\n"}, {"abcd"}, false},
      {"one byte over the cap before its line end", 4, {"abc", "de"}, {}, true},
      {"a CR inside the line counts", 4, {"abc\rd\n"}, {}, true},
      {"the cap counts the bytes read, not their repair", 4, {"\xFF\xFE\xC3x\n"},
       {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"}, false},
      {"lines before an over-long one are kept, none after", 4, {"ok\nabcdefg\nlater\n"}, {"ok"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexAppServerLineSplitter splitter(c.cap);
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks) {
      splitter.append(chunk);
      // Pulls complete lines after each chunk until the status is needMore or tooLong.
      for (auto next = splitter.next(); next.status == CodexAppServerLineSplitter::Status::line; next = splitter.next())
        lines.push_back(next.line);
    }
    // finish() supplies a trailing partial line. In the over-long case it returns none, so "later"
    // never appears.
    if (auto rest = splitter.finish()) lines.push_back(*rest);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.tooLong(), c.tooLong);
  }
}

TEST(CodexAppServerLineSplitter, LineBeyondTheCapIsAnError) {
  using S = CodexAppServerLineSplitter::Status;
  {
    CodexAppServerLineSplitter splitter(8);
    splitter.append("12345678\n");
    EXPECT_EQ(splitter.next().line, "12345678") << "exactly at the cap is fine";
  }
  {
    CodexAppServerLineSplitter splitter(8);
    splitter.append("123456789\nok\n");
    EXPECT_EQ(splitter.next().status, S::tooLong);
    EXPECT_EQ(splitter.next().status, S::tooLong) << "no resynchronising after an over-long line";
  }
  {
    CodexAppServerLineSplitter splitter(8);
    splitter.append("12345");
    EXPECT_EQ(splitter.next().status, S::needMore);
    // Nine bytes are buffered with no line feed against a cap of 8, so the error comes before the
    // line ends.
    splitter.append("6789");
    EXPECT_EQ(splitter.next().status, S::tooLong) << "a partial line is capped before its line feed arrives";
    splitter.append("more");
    EXPECT_EQ(splitter.bufferedBytes(), 0u) << "nothing more is buffered";
  }
  // The inbound cap from the peer contract is 16 × 1024 × 1024 = 16,777,216 bytes.
  EXPECT_EQ(CodexAppServerPeerContract::maxInboundLineBytes, 16u * 1024 * 1024);
}

}  // namespace
}  // namespace kestrin
