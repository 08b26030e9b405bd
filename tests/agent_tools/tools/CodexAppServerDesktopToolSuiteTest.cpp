// The desktop tool suite against a recording executor: every argument rule and reply text, that
// a failed check never reaches the executor, the executor's answers passed on unchanged, and the
// screenshot's data URL.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "FakeDesktopActionExecutor.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FakeDesktopActionExecutor;
using test::runTask;
using Result = CodexAppServerDynamicToolCallResult;
using Item = CodexAppServerDynamicToolContentItem;

// Builds a request with the fixed requestID 7 and callID "call_1". The arguments text goes through
// nlohmann::json::parse, so every row's argument string must be valid JSON, or the parse throws
// before the suite is reached.
CodexAppServerDynamicToolCallRequest call(std::optional<std::string> ns, std::string tool, const char* arguments) {
  CodexAppServerDynamicToolCallRequest request;
  request.requestID = 7;
  request.callID = "call_1";
  request.toolNamespace = std::move(ns);
  request.tool = std::move(tool);
  request.arguments = CodexAppServerJSONValue::from(nlohmann::json::parse(arguments));
  return request;
}

// Runs the suite's handle task to completion through runTask and returns its result. The third
// argument is always an empty brace initializer.
Result handle(const CodexAppServerDynamicToolCallRequest& request, std::shared_ptr<FakeDesktopActionExecutor> executor) {
  return runTask(CodexAppServerDesktopToolSuite::handle(request, executor, {}));
}

// One table row: the tool name, its raw JSON arguments, the expected success flag and reply text,
// and the single line the fake executor should record for the call.
struct Case {
  const char* tool;
  const char* arguments;
  bool success;
  // A null text means the reply content is not compared; the screenshot rows use this because
  // their reply is an image item, not text.
  const char* text;
  const char* executorCall;  // nullptr: the executor must not be called
};

// Several rows share each reply text, so these constants make every row of a kind check the same
// exact wording.
constexpr const char* kAppMessage = "desktop_snapshot app must be a non-empty string when provided.";
constexpr const char* kActionArgs = "desktop_action arguments must be an object with elementId and action.";
constexpr const char* kActionElement = "desktop_action requires elementId from the latest kestrin.desktop_snapshot.";
constexpr const char* kActionMissing = "desktop_action requires action: press, focus, raise, open, select, or showMenu.";
constexpr const char* kActionUnknown = "desktop_action action must be one of: press, focus, raise, open, select, showMenu.";
constexpr const char* kTextArgs = "set_text arguments must be an object with elementId and text.";
constexpr const char* kTextElement = "set_text requires elementId from the latest kestrin.desktop_snapshot.";
constexpr const char* kTextText = "set_text requires text as a string.";
constexpr const char* kTextMode = "set_text mode must be replace or insert.";

// Within each tool, the failing rows show which check wins when several arguments are wrong. For
// example, {"action": "press"} with no elementId gets the element message, not an action one.
// Also, {"elementId": "e2", "mode": "sideways"} gets the text message before mode is judged.
const Case kCases[] = {
    // desktop_snapshot: a present "app" must hold text; anything but an object means no app.
    {"desktop_snapshot", R"({"app": "  "})", false, kAppMessage, nullptr},
    {"desktop_snapshot", R"({"app": ""})", false, kAppMessage, nullptr},
    {"desktop_snapshot", R"({"app": 3})", false, kAppMessage, nullptr},
    {"desktop_snapshot", R"({"app": null})", false, kAppMessage, nullptr},
    {"desktop_snapshot", R"({"app": ["Editor"]})", false, kAppMessage, nullptr},
    {"desktop_snapshot", R"({})", true, "[e1] AXApplication", "snapshot <frontmost>"},
    {"desktop_snapshot", R"({"name": "Editor"})", true, "[e1] AXApplication", "snapshot <frontmost>"},
    {"desktop_snapshot", R"(null)", true, "[e1] AXApplication", "snapshot <frontmost>"},
    {"desktop_snapshot", R"(["Editor"])", true, "[e1] AXApplication", "snapshot <frontmost>"},
    {"desktop_snapshot", R"("Editor")", true, "[e1] AXApplication", "snapshot <frontmost>"},
    {"desktop_snapshot", R"({"app": " \n Text Editor\t\n"})", true, "[e1] AXApplication", "snapshot 'Text Editor'"},
    {"desktop_snapshot", R"({"app": "\u00a0Éditeur\u2028"})", true, "[e1] AXApplication", "snapshot 'Éditeur'"},
    // desktop_action: element id first, then the action, matched exactly after trimming.
    {"desktop_action", R"(null)", false, kActionArgs, nullptr},
    {"desktop_action", R"([])", false, kActionArgs, nullptr},
    {"desktop_action", R"("press e2")", false, kActionArgs, nullptr},
    {"desktop_action", R"({})", false, kActionElement, nullptr},
    {"desktop_action", R"({"action": "press"})", false, kActionElement, nullptr},
    {"desktop_action", R"({"elementId": " ", "action": "press"})", false, kActionElement, nullptr},
    {"desktop_action", R"({"elementId": 2, "action": "press"})", false, kActionElement, nullptr},
    {"desktop_action", R"({"elementId": "e2"})", false, kActionMissing, nullptr},
    {"desktop_action", R"({"elementId": "e2", "action": "\n"})", false, kActionMissing, nullptr},
    {"desktop_action", R"({"elementId": "e2", "action": 1})", false, kActionMissing, nullptr},
    {"desktop_action", R"({"elementId": "e2", "action": "Press"})", false, kActionUnknown, nullptr},
    {"desktop_action", R"({"elementId": "e2", "action": "click"})", false, kActionUnknown, nullptr},
    {"desktop_action", R"({"elementId": "e2", "action": "showmenu"})", false, kActionUnknown, nullptr},
    {"desktop_action", R"({"elementId": "e2", "action": " press "})", true, "ok", "perform press 'e2'"},
    {"desktop_action", R"({"elementId": " e12\n", "action": "showMenu", "x": 1})", true, "ok", "perform showMenu 'e12'"},
    {"desktop_action", R"({"elementId": "focused", "action": "focus"})", true, "ok", "perform focus 'focused'"},
    {"desktop_action", R"({"elementId": "e3", "action": "raise"})", true, "ok", "perform raise 'e3'"},
    {"desktop_action", R"({"elementId": "e3", "action": "open"})", true, "ok", "perform open 'e3'"},
    {"desktop_action", R"({"elementId": "e3", "action": "select"})", true, "ok", "perform select 'e3'"},
    // set_text: element id, then the text (taken as it stands), then the mode.
    {"set_text", R"(null)", false, kTextArgs, nullptr},
    {"set_text", R"(["e2", "hi"])", false, kTextArgs, nullptr},
    {"set_text", R"({"text": "hi"})", false, kTextElement, nullptr},
    {"set_text", R"({"elementId": "", "text": "hi"})", false, kTextElement, nullptr},
    {"set_text", R"({"elementId": "e2"})", false, kTextText, nullptr},
    {"set_text", R"({"elementId": "e2", "text": 42})", false, kTextText, nullptr},
    {"set_text", R"({"elementId": "e2", "text": null})", false, kTextText, nullptr},
    {"set_text", R"({"elementId": "e2", "mode": "sideways"})", false, kTextText, nullptr},
    {"set_text", R"({"elementId": "e2", "text": "hi", "mode": null})", false, kTextMode, nullptr},
    {"set_text", R"({"elementId": "e2", "text": "hi", "mode": ""})", false, kTextMode, nullptr},
    {"set_text", R"({"elementId": "e2", "text": "hi", "mode": 1})", false, kTextMode, nullptr},
    {"set_text", R"({"elementId": "e2", "text": "hi", "mode": "Replace"})", false, kTextMode, nullptr},
    {"set_text", R"({"elementId": "e2", "text": "hi", "mode": "append"})", false, kTextMode, nullptr},
    {"set_text", R"({"elementId": "e2", "text": ""})", true, "ok", "setText '' 'e2' replace"},
    {"set_text", R"({"elementId": "e2", "text": "  two\nlines  "})", true, "ok", "setText '  two\nlines  ' 'e2' replace"},
    {"set_text", R"({"elementId": " focused ", "text": "Grüße 👋", "mode": " insert\n"})", true, "ok",
     "setText 'Grüße 👋' 'focused' insert"},
    {"set_text", R"({"elementId": "e2", "text": "x", "mode": "replace"})", true, "ok", "setText 'x' 'e2' replace"},
    // screenshot: the arguments are not read.
    {"screenshot", R"({})", true, nullptr, "screenshot"},
    {"screenshot", R"({"app": 3, "region": [1, 2]})", true, nullptr, "screenshot"},
    {"screenshot", R"("whatever")", true, nullptr, "screenshot"},
    {"screenshot", R"(null)", true, nullptr, "screenshot"},
};

// Each row gets a fresh executor, so its recorded calls start empty. A rejected row must leave
// calls empty, which shows that argument checks run before the executor. An accepted row must
// record exactly one call.
TEST(DesktopToolSuite, ChecksArgumentsBeforeCallingTheExecutorOnce) {
  for (const Case& c : kCases) {
    // All rows run inside one test, so the trace labels any failure with the tool and raw
    // arguments of the row that failed.
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    auto executor = std::make_shared<FakeDesktopActionExecutor>();
    const Result result = handle(call("kestrin", c.tool, c.arguments), executor);
    EXPECT_EQ(result.success, c.success);
    // An ASSERT ends the whole test, not just this row, so contentItems[0] below is never read
    // from an empty list.
    ASSERT_EQ(result.contentItems.size(), 1u);
    if (c.text) {
      EXPECT_EQ(result.contentItems[0], Item::text(c.text));
    }
    if (c.executorCall) {
      // The expected call is built from UTF-8, so rows with non-ASCII text, such as "Grüße 👋" or
      // "Éditeur", compare correctly with what the fake recorded.
      EXPECT_EQ(executor->calls, QStringList{QString::fromUtf8(c.executorCall)});
    } else {
      // On failure, prints the calls the fake recorded, joined by '|', to show which executor
      // method was wrongly reached.
      EXPECT_TRUE(executor->calls.isEmpty()) << executor->calls.join(u'|').toStdString();
    }
  }
}

// The namespace is checked before the tool name. Any namespace other than exactly "kestrin" gets
// the namespace message, including a missing one, an empty one or a different case. Only under
// "kestrin" does an unknown or wrongly cased tool name get the tool message.
TEST(DesktopToolSuite, RepliesToCallsItDoesNotServe) {
  struct Unserved {
    std::optional<std::string> ns;
    const char* tool;
    const char* text;
  };
  // With no namespace the reply names just the tool. An empty namespace still prints the dot, as
  // in ".screenshot".
  const Unserved cases[] = {
      {std::nullopt, "desktop_snapshot", "Unsupported dynamic tool namespace for desktop_snapshot."},
      {"Kestrin", "desktop_snapshot", "Unsupported dynamic tool namespace for Kestrin.desktop_snapshot."},
      {"", "screenshot", "Unsupported dynamic tool namespace for .screenshot."},
      {"other", "memory_write", "Unsupported dynamic tool namespace for other.memory_write."},
      {"kestrin", "open_app", "Unsupported dynamic tool: kestrin.open_app"},
      {"kestrin", "Desktop_snapshot", "Unsupported dynamic tool: kestrin.Desktop_snapshot"},
      {"kestrin", "memory_write", "Unsupported dynamic tool: kestrin.memory_write"},
      {"kestrin", "", "Unsupported dynamic tool: kestrin."},
  };
  for (const Unserved& c : cases) {
    SCOPED_TRACE(c.text);
    auto executor = std::make_shared<FakeDesktopActionExecutor>();
    // The arguments would pass the desktop_action and set_text checks, so any rejection here comes
    // from routing alone. The whole result is compared, so the reply must be exactly one failure
    // text.
    EXPECT_EQ(handle(call(c.ns, c.tool, R"({"elementId": "e1", "action": "press", "text": "x"})"), executor),
              Result(false, c.text));
    EXPECT_TRUE(executor->calls.isEmpty());
  }
}

// One executor serves every call, with its configured answers swapped between calls. Its texts and
// error messages must reach the reply verbatim.
TEST(DesktopToolSuite, PassesTheExecutorsAnswersOnUnchanged) {
  auto executor = std::make_shared<FakeDesktopActionExecutor>();
  // Only the snapshot text appears in the reply; the second field does not show up in it.
  executor->snapshotResult = DesktopSnapshotResult{QStringLiteral("[focused] [e2] AXTextArea\n[e1] AXApplication \"Ed\""), 2};
  EXPECT_EQ(handle(call("kestrin", "desktop_snapshot", "{}"), executor),
            Result(true, "[focused] [e2] AXTextArea\n[e1] AXApplication \"Ed\""));

  // The executor's error becomes its message text, and appNotFound quotes whatever name the error
  // carries. Here the call asked for the frontmost app through {}.
  executor->snapshotResult = DesktopActionError::appNotFound(QStringLiteral("frontmost application"));
  EXPECT_EQ(handle(call("kestrin", "desktop_snapshot", "{}"), executor),
            Result(false, "Could not find a running app named 'frontmost application'."));
  executor->snapshotResult = DesktopActionError::accessibilityPermissionMissing();
  EXPECT_EQ(handle(call("kestrin", "desktop_snapshot", R"({"app": "Ed"})"), executor),
            Result(false, "Accessibility permission is required before desktop actions can inspect or control apps."));

  // The same stale outcome is returned for both desktop_action and set_text, so both tools must
  // pass the executor's outcome on untouched.
  executor->actionOutcome = {false, DesktopActionError::staleElement(QStringLiteral("e999")).toolMessage()};
  const Result stale(false, "Unknown or stale elementId 'e999'. Call kestrin.desktop_snapshot again before acting.");
  EXPECT_EQ(handle(call("kestrin", "desktop_action", R"({"elementId": "e999", "action": "press"})"), executor), stale);
  EXPECT_EQ(handle(call("kestrin", "set_text", R"({"elementId": "e999", "text": "x"})"), executor), stale);
  // A free-form failure message from the executor is also passed on exactly as given.
  executor->actionOutcome = {false, QStringLiteral("Accessibility action failed for elementId 'e2' with AXError -25205.")};
  EXPECT_EQ(handle(call("kestrin", "desktop_action", R"({"elementId": "e2", "action": "open"})"), executor),
            Result(false, "Accessibility action failed for elementId 'e2' with AXError -25205."));

  // A capture failure gives a failed text result: the error's message after the "Desktop capture
  // failed: " prefix.
  executor->screenshotResult = DesktopActionError::captureFailed(QStringLiteral("No monitor holds the pointer."));
  EXPECT_EQ(handle(call("kestrin", "screenshot", "{}"), executor),
            Result(false, "Desktop capture failed: No monitor holds the pointer."));
  // Seven calls were made: three snapshots, two desktop_action calls, one set_text and one
  // screenshot. So each handled call reached the executor exactly once, failures included.
  EXPECT_EQ(executor->calls.size(), 7);
}

// Screenshot bytes must come back as one image item whose value is "data:image/png;base64,"
// followed by standard base64 that decodes to the same bytes.
TEST(DesktopToolSuite, ScreenshotIsAPngDataUrlOfTheExecutorsBytes) {
  // Every byte value, and lengths that need two, one and no "=" of fill.
  QByteArray all;
  // A 256-byte block holding each value 0 to 255 once; it is repeated to fill the longer sizes.
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  // Base64 takes 3 bytes per 4 characters. So 1 byte gives two "=", 2 bytes give one "=", and 3
  // bytes give none. Both 256 (85*3+1) and 12289 (4096*3+1) end with two "=".
  for (const qsizetype size : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(256), qsizetype(4096 * 3 + 1)}) {
    SCOPED_TRACE(size);
    QByteArray bytes;
    while (bytes.size() < size) bytes.append(all);
    // Cuts the repeated block down to exactly the size being tested.
    bytes.truncate(size);
    auto executor = std::make_shared<FakeDesktopActionExecutor>();
    executor->screenshotResult = bytes;
    const Result result = handle(call("kestrin", "screenshot", "{}"), executor);
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.contentItems.size(), 1u);
    const Item& item = result.contentItems[0];
    EXPECT_EQ(item.kind, Item::Kind::image);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(item.value.substr(0, prefix.size()), prefix);
    const std::string encoded = item.value.substr(prefix.size());
    // The allowed set is the standard alphabet plus "=". Line breaks, whitespace and the URL-safe
    // '-' and '_' would all fail here.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // A length that is a multiple of 4 shows the "=" padding is kept, not dropped.
    EXPECT_EQ(encoded.size() % 4, 0u);
    // AbortOnBase64DecodingErrors makes decoding fail on any stray character instead of skipping
    // it. The result tests false when decoding fails.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  // A fresh fake with no configured screenshot answers with its own default bytes, and encoding
  // them must give exactly this value.
  auto executor = std::make_shared<FakeDesktopActionExecutor>();
  EXPECT_EQ(handle(call("kestrin", "screenshot", "{}"), executor).contentItems[0].value,
            "data:image/png;base64,iVBORw0KGgo=");
}

}  // namespace
}  // namespace kestrin
