/*
 * Describes the four desktop tools and answers their calls. toolSpecs builds each description
 * through spec, which wraps the given properties in a closed object schema under the "kestrin"
 * namespace. handle checks the namespace first, then picks a handler by tool name. Each handler
 * reads its arguments from the request's JSON, fails with a fixed message at the first bad one,
 * and otherwise makes one executor call. Executor outcomes and errors become results through
 * fromOutcome and toolMessage, and the screenshot's PNG bytes become a data URL image item.
 */
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "agent_tools/tools/CodexAppServerToolRegistry.h"
#include "support/Text.h"

namespace kestrin::CodexAppServerDesktopToolSuite {

namespace {

using Json = nlohmann::json;
using Result = CodexAppServerDynamicToolCallResult;

// Shared by the elementId property of desktop_action and set_text.
constexpr const char* kElementIDDescription =
    "Element ID from the latest kestrin.desktop_snapshot, for example e2, or \"focused\" for the current focused "
    "UI element.";

CodexAppServerDynamicToolSpec spec(const char* name, const char* description, Json properties,
                                   std::optional<Json> required = std::nullopt) {
  // additionalProperties false lets the schema reject any member not listed in properties.
  // required is written only when given, so desktop_snapshot and screenshot have no required
  // member.
  Json schema{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
  if (required) schema["required"] = std::move(*required);
  return {name, std::string(CodexAppServerToolRegistry::kNamespace), description, CodexAppServerJSONValue::from(schema)};
}

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

Json enumProperty(Json values, const char* description) {
  return Json{{"type", "string"}, {"enum", std::move(values)}, {"description", description}};
}

Result success(std::string text) { return Result(true, std::move(text)); }
Result failure(std::string text) { return Result(false, std::move(text)); }
Result failure(const char* text) { return Result(false, std::string(text)); }
Result failure(const QString& text) { return Result(false, text::toStd(text)); }
// Carries the executor's success flag and message over unchanged, so a failed action is still a
// text reply rather than an exception.
Result fromOutcome(const DesktopActionOutcome& outcome) { return Result(outcome.success, text::toStd(outcome.message)); }

// The members of an object value; nothing for any other kind.
const Json* objectValue(const CodexAppServerJSONValue& value) {
  return value.jsonObject().is_object() ? &value.jsonObject() : nullptr;
}

// A string trimmed of white space and line breaks at both ends; nothing when that leaves nothing
// or the value is not a string.
std::optional<QString> trimmedStringValue(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString trimmed = text::trimmed(text::toQString(value.get_ref<const std::string&>()));
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The member's trimmed string value; nothing when the member is missing too.
std::optional<QString> trimmedMember(const Json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end()) return std::nullopt;
  return trimmedStringValue(*member);
}

Task<Result> handleSnapshot(CodexAppServerDynamicToolCallRequest request,
                            std::shared_ptr<DesktopActionExecuting> executor, std::stop_token token) {
  std::optional<QString> appName;
  // Arguments that are not an object, or an object without app, leave appName empty and ask the
  // executor about the frontmost app. Only an app member that is present but blank or not a string
  // fails.
  if (const Json* arguments = objectValue(request.arguments)) {
    if (const auto app = arguments->find("app"); app != arguments->end()) {
      appName = trimmedStringValue(*app);
      if (!appName) co_return failure("desktop_snapshot app must be a non-empty string when provided.");
    }
  }
  const DesktopResult<DesktopSnapshotResult> snapshot = co_await executor->snapshot(appName, token);
  // The result holds either an error or the snapshot; the error's tool message becomes the failure
  // text.
  if (const auto* error = std::get_if<DesktopActionError>(&snapshot)) co_return failure(error->toolMessage());
  co_return success(text::toStd(std::get<DesktopSnapshotResult>(snapshot).text));
}

Task<Result> handleAction(CodexAppServerDynamicToolCallRequest request,
                          std::shared_ptr<DesktopActionExecuting> executor, std::stop_token token) {
  // Unlike desktop_snapshot, this tool fails outright when the arguments are not an object.
  const Json* arguments = objectValue(request.arguments);
  if (!arguments) co_return failure("desktop_action arguments must be an object with elementId and action.");
  const std::optional<QString> elementID = trimmedMember(*arguments, "elementId");
  if (!elementID) co_return failure("desktop_action requires elementId from the latest kestrin.desktop_snapshot.");
  const std::optional<QString> actionName = trimmedMember(*arguments, "action");
  if (!actionName) co_return failure("desktop_action requires action: press, focus, raise, open, select, or showMenu.");
  // A trimmed name that desktopElementActionFromRaw does not map fails here, with the allowed
  // names listed, before the executor is called.
  const std::optional<DesktopElementAction> action = desktopElementActionFromRaw(*actionName);
  if (!action) co_return failure("desktop_action action must be one of: press, focus, raise, open, select, showMenu.");
  const DesktopActionOutcome outcome = co_await executor->perform(*action, *elementID, token);
  co_return fromOutcome(outcome);
}

Task<Result> handleSetText(CodexAppServerDynamicToolCallRequest request,
                           std::shared_ptr<DesktopActionExecuting> executor, std::stop_token token) {
  const Json* arguments = objectValue(request.arguments);
  if (!arguments) co_return failure("set_text arguments must be an object with elementId and text.");
  const std::optional<QString> elementID = trimmedMember(*arguments, "elementId");
  if (!elementID) co_return failure("set_text requires elementId from the latest kestrin.desktop_snapshot.");
  // The text goes in unchanged: not trimmed, and empty is allowed.
  const auto text = arguments->find("text");
  // A missing text fails, and so does one that is a number, null or any other non-string; ""
  // passes.
  if (text == arguments->end() || !text->is_string()) co_return failure("set_text requires text as a string.");
  DesktopSetTextMode mode = DesktopSetTextMode::replace;
  // Without a mode member the write replaces the whole value. A mode that is present must trim to
  // a name desktopSetTextModeFromRaw accepts, so a non-string or blank mode fails instead of
  // falling back to replace.
  if (const auto member = arguments->find("mode"); member != arguments->end()) {
    const std::optional<QString> modeName = trimmedStringValue(*member);
    const std::optional<DesktopSetTextMode> chosen =
        modeName ? desktopSetTextModeFromRaw(*modeName) : std::optional<DesktopSetTextMode>();
    if (!chosen) co_return failure("set_text mode must be replace or insert.");
    mode = *chosen;
  }
  const QString value = text::toQString(text->get_ref<const std::string&>());
  const DesktopActionOutcome outcome = co_await executor->setText(value, *elementID, mode, token);
  co_return fromOutcome(outcome);
}

// The arguments are not read at all.
Task<Result> handleScreenshot(std::shared_ptr<DesktopActionExecuting> executor, std::stop_token token) {
  const DesktopResult<QByteArray> png = co_await executor->screenshot(token);
  if (const auto* error = std::get_if<DesktopActionError>(&png)) co_return failure(error->toolMessage());
  // Standard Base64 with its "=" fill and no line breaks.
  const QByteArray base64 = std::get<QByteArray>(png).toBase64();
  std::string dataURL = "data:image/png;base64,";
  // The data is appended with an explicit length, so the Base64 bytes are copied without relying
  // on a terminating zero.
  dataURL.append(base64.constData(), static_cast<std::size_t>(base64.size()));
  // On success the one content item is an image rather than text.
  co_return Result(true, {CodexAppServerDynamicToolContentItem::image(std::move(dataURL))});
}

}  // namespace

// The order here is the order the agent sees. Screenshot's empty property set, together with
// additionalProperties false, lets the schema admit no members, though handleScreenshot ignores
// whatever arrives.
std::vector<CodexAppServerDynamicToolSpec> toolSpecs() {
  return {
      spec("desktop_snapshot",
           "Read the accessibility tree for the frontmost app, or for a named running app. The first line is the "
           "current focused UI element as [focused] [eN] outside the normal element budget.",
           Json{{"app", stringProperty("Optional human-readable running app name. Omit for the frontmost app.")}}),
      spec("desktop_action",
           "Perform an accessibility action on an element from the latest kestrin.desktop_snapshot. Use elementId "
           "\"focused\" to target the current focused UI element at action time.",
           Json{{"elementId", stringProperty(kElementIDDescription)},
                {"action", enumProperty(Json::array({"press", "focus", "raise", "open", "select", "showMenu"}),
                                        "Accessibility action to perform.")}},
           Json::array({"elementId", "action"})),
      spec("set_text",
           "Set text through accessibility values. Use this for text entry, including non-ASCII text. When in "
           "doubt, use elementId \"focused\" to write to the currently focused text field.",
           Json{{"elementId", stringProperty(kElementIDDescription)},
                {"text", stringProperty("Text to set directly through accessibility APIs.")},
                {"mode", enumProperty(Json::array({"replace", "insert"}),
                                      "replace sets the full value; insert inserts at the current selection. "
                                      "Defaults to replace.")}},
           Json::array({"elementId", "text"})),
      spec("screenshot",
           "Fallback visual capture for when kestrin.desktop_snapshot does not expose the needed information, "
           "such as canvas or Electron app content. Use the accessibility snapshot first when possible.",
           Json::object()),
  };
}

Task<Result> handle(CodexAppServerDynamicToolCallRequest request, std::shared_ptr<DesktopActionExecuting> executor,
                    std::stop_token token) {
  // The namespace is checked before the name, so a desktop_snapshot call from another namespace
  // gets this namespace message rather than the unsupported-tool reply.
  if (request.toolNamespace != CodexAppServerToolRegistry::kNamespace)
    co_return failure("Unsupported dynamic tool namespace for " + request.displayName() + ".");
  // Each branch creates the chosen handler's task with the request moved into it; the one co_await
  // below then waits for whichever task was picked.
  Task<Result> handler;
  if (request.tool == "desktop_snapshot") {
    handler = handleSnapshot(std::move(request), executor, token);
  } else if (request.tool == "desktop_action") {
    handler = handleAction(std::move(request), executor, token);
  } else if (request.tool == "set_text") {
    handler = handleSetText(std::move(request), executor, token);
  } else if (request.tool == "screenshot") {
    handler = handleScreenshot(executor, token);
  } else {
    // Reached only with the request still intact, since no branch above has moved it.
    co_return Result::unsupportedTool(request);
  }
  Result result = co_await std::move(handler);
  co_return result;
}

}  // namespace kestrin::CodexAppServerDesktopToolSuite
