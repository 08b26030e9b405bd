/*
 * Implements the foreground_app tool. It reads the call's JSON arguments and checks them, then
 * drives the environment's operations in order: open the optional URL, activate the app, and look
 * for an onscreen window. Failing that, it switches Spaces to the right up to a bounded number of
 * times, reactivating after each switch. Every outcome becomes a text reply with a success flag.
 * handle copies the environment into the coroutine, so the call does not depend on the tool value
 * staying alive.
 */
#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <utility>

#include "agent_tools/tools/CodexAppServerToolRegistry.h"
#include "support/Text.h"

namespace kestrin {

namespace {

// Requests must carry this name and the registry's namespace, or handleCall answers them as
// unsupported.
constexpr const char* toolName = "foreground_app";

// Gives a value only when the JSON is an object and the key holds a string that is non-empty after
// trimming, so a whitespace-only value counts the same as an absent one.
std::optional<std::string> trimmedString(const CodexAppServerJSONValue& value, const char* key) {
  const auto& json = value.jsonObject();
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  std::string s = text::trimmed(it->get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return s;
}

// Any JSON number, integer or fraction, is read as a double; an absent key or a non-number yields
// nothing, so the caller's default applies.
std::optional<double> number(const CodexAppServerJSONValue& value, const char* key) {
  const auto& json = value.jsonObject();
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(key);
  if (it == json.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Limited to 0...20 first, then the fraction dropped, so any size of number is safe to convert.
int boundedSwitches(double value) {
  // std::clamp passes NaN through unbounded, so it is caught first; otherwise 3.9 gives 3, -5
  // gives 0 and 1e300 gives 20.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::trunc(std::clamp(value, 0.0, 20.0)));
}

CodexAppServerDynamicToolCallResult reply(bool success, std::string text) {
  return CodexAppServerDynamicToolCallResult(success, std::move(text));
}

Task<CodexAppServerDynamicToolCallResult> runForeground(CodexAppServerDesktopForegroundEnvironment env,
                                                        CodexAppServerDesktopForegroundTool::ForegroundArguments args,
                                                        std::stop_token token) {
  const std::string target = args.targetDescription();
  if (args.url) {
    // A failed URL hand-over ends the call before any activation is tried.
    bool opened = co_await env.openURLInApp(*args.url, args.appName, args.bundleIdentifier, token);
    if (!opened) co_return reply(false, "Could not open " + *args.url + " in " + target + ".");
  }
  // The failure text reports the summed nominal waits; 2,500,000,000 ns reads as "2.5 seconds".
  auto activation = co_await env.activateApp(args.appName, args.bundleIdentifier, token);
  if (!activation.success) {
    co_return reply(false, "Could not make " + target + " the frontmost active app after waiting " +
                               CodexAppServerDesktopForegroundTool::formatWaitSeconds(activation.waitedNanoseconds) + ".");
  }
  // Frontmost with a window already in the current Space: done without switching.
  if (env.appHasOnscreenWindow(args.appName, args.bundleIdentifier)) {
    co_return reply(true, target + " is frontmost and onscreen in the current macOS Space.");
  }
  // Each attempt moves one Space right, waits the settle time, then reactivates. Success needs
  // both a successful activation and an onscreen window; a failed reactivation only moves on to
  // the next attempt. With maxSpaceSwitches 0 the loop is skipped and the call fails at once.
  for (int attempt = 0; attempt < args.maxSpaceSwitches; ++attempt) {
    co_await env.switchSpace(CodexAppServerDesktopSpaceDirection::right, token);
    co_await env.sleep(CodexAppServerDesktopForegroundTool::spaceSettleNanoseconds, token);
    auto again = co_await env.activateApp(args.appName, args.bundleIdentifier, token);
    if (again.success && env.appHasOnscreenWindow(args.appName, args.bundleIdentifier)) {
      co_return reply(true, target + " is frontmost and onscreen after switching macOS Spaces.");
    }
  }
  co_return reply(false, target + " did not expose an onscreen normal window after " +
                             std::to_string(args.maxSpaceSwitches) + " Space switch attempts.");
}

Task<CodexAppServerDynamicToolCallResult> handleCall(CodexAppServerDesktopForegroundEnvironment env,
                                                     int defaultMaxSpaceSwitches,
                                                     CodexAppServerDynamicToolCallRequest request,
                                                     std::stop_token token) {
  const auto& spec = CodexAppServerDesktopForegroundTool::spec();
  // A request for another tool or namespace gets the unsupported-tool answer, not a failure from
  // this tool.
  if (request.toolNamespace != spec.toolNamespace || request.tool != spec.name) {
    co_return CodexAppServerDynamicToolCallResult::unsupportedTool(request);
  }
  CodexAppServerDesktopForegroundTool::ForegroundArguments args(request.arguments, defaultMaxSpaceSwitches);
  // Either identifier is enough, and both may be given.
  if (!args.appName && !args.bundleIdentifier) {
    co_return reply(false, "foreground_app requires appName or bundleIdentifier.");
  }
  // An invalid URL is rejected before any desktop operation runs.
  if (!args.urlIsValid) co_return reply(false, "foreground_app received an invalid URL.");
  auto result = co_await runForeground(std::move(env), std::move(args), std::move(token));
  co_return result;
}

}  // namespace

CodexAppServerDesktopForegroundTool::ForegroundArguments::ForegroundArguments(const CodexAppServerJSONValue& json,
                                                                              int defaultMaxSpaceSwitches) {
  appName = trimmedString(json, "appName");
  bundleIdentifier = trimmedString(json, "bundleIdentifier");
  if (const auto text = trimmedString(json, "url")) {
    const QUrl parsed(QString::fromStdString(*text), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    urlIsValid = parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    // The address goes on exactly as the agent wrote it: a parser's normal form lower-cases the
    // scheme and host and may re-encode the rest, and a server or an application can tell.
    if (urlIsValid) url = *text;
  }
  // An explicit maxSpaceSwitches wins over the default, and both go through boundedSwitches, so a
  // default of 25 becomes 20; a number sent as a string falls back to the default.
  maxSpaceSwitches = boundedSwitches(number(json, "maxSpaceSwitches").value_or(defaultMaxSpaceSwitches));
}

// appName wins over bundleIdentifier; the fallback text only appears if both are absent.
std::string CodexAppServerDesktopForegroundTool::ForegroundArguments::targetDescription() const {
  if (appName) return *appName;
  if (bundleIdentifier) return *bundleIdentifier;
  return "target app";
}

CodexAppServerDesktopForegroundTool::CodexAppServerDesktopForegroundTool(
    CodexAppServerDesktopForegroundEnvironment environment, int defaultMaxSpaceSwitches)
    : environment_(std::move(environment)), defaultMaxSpaceSwitches_(defaultMaxSpaceSwitches) {}

const CodexAppServerDynamicToolSpec& CodexAppServerDesktopForegroundTool::spec() {
  // Built once, on the first call; the schema's 0 to 20 range for maxSpaceSwitches matches
  // boundedSwitches.
  static const CodexAppServerDynamicToolSpec value{
      toolName,
      std::string(CodexAppServerToolRegistry::kNamespace),
      "Open an optional URL, activate the target app, and bring its normal window into the current macOS Space "
      "before Computer Use.",
      CodexAppServerJSONValue::from({
          {"type", "object"},
          {"additionalProperties", false},
          {"properties",
           {
               {"appName",
                {{"type", "string"}, {"description", "Human-readable app name, for example Google Chrome."}}},
               {"bundleIdentifier",
                {{"type", "string"}, {"description", "macOS bundle identifier, for example com.google.Chrome."}}},
               {"url", {{"type", "string"}, {"description", "Optional http or https URL to open in the target app."}}},
               {"maxSpaceSwitches",
                {{"type", "integer"},
                 {"minimum", 0},
                 {"maximum", 20},
                 {"description", "Maximum number of current-Space switch attempts before failing."}}},
           }},
      })};
  return value;
}

Task<CodexAppServerDynamicToolCallResult> CodexAppServerDesktopForegroundTool::handle(
    CodexAppServerDynamicToolCallRequest request, std::stop_token token) const {
  // The call holds its own copy of the environment, so it may outlive this tool value.
  return handleCall(environment_, defaultMaxSpaceSwitches_, std::move(request), std::move(token));
}

std::string CodexAppServerDesktopForegroundTool::formatWaitSeconds(std::uint64_t nanoseconds) {
  // 2,500,000,000 ns becomes 2.5 and is shown with one decimal as "2.5 seconds".
  return text::fixed(static_cast<double>(nanoseconds) / 1'000'000'000.0, 1) + " seconds";
}

}  // namespace kestrin
