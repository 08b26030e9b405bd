#pragma once
// The "kestrin" tool foreground_app: opens an optional web address in the target app, makes the
// app the frontmost one and makes sure one of its normal windows is on the current desktop,
// switching desktops to the right until one is. Every desktop effect goes through the environment.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_tools/tools/CodexAppServerDesktopForegroundEnvironment.h"
#include "support/Task.h"

namespace kestrin {

class CodexAppServerDesktopForegroundTool {
 public:
  // One call's arguments, parsed and bounded.
  struct ForegroundArguments {
    std::optional<std::string> appName;           // trimmed, never empty
    std::optional<std::string> bundleIdentifier;  // trimmed, never empty
    std::optional<std::string> url;               // the address as given (trimmed), as it will be opened
    bool urlIsValid = true;                       // false: an address was given that is not http(s)
    int maxSpaceSwitches = 0;                     // 0 to 20

    ForegroundArguments(const CodexAppServerJSONValue& json, int defaultMaxSpaceSwitches);
    // The app name, else the bundle identifier, else "target app".
    std::string targetDescription() const;
  };

  // The pause after each desktop switch, for the window manager to settle.
  static constexpr std::uint64_t spaceSettleNanoseconds = 250'000'000;

  CodexAppServerDesktopForegroundTool(CodexAppServerDesktopForegroundEnvironment environment,
                                      int defaultMaxSpaceSwitches);

  // Built once, shared by the tool list and the handler.
  static const CodexAppServerDynamicToolSpec& spec();

  // Never throws: every reply is one text item.
  Task<CodexAppServerDynamicToolCallResult> handle(CodexAppServerDynamicToolCallRequest request,
                                                   std::stop_token token) const;

  // Nanoseconds as "8.0 seconds": one decimal and a full stop whatever the locale.
  static std::string formatWaitSeconds(std::uint64_t nanoseconds);

 private:
  CodexAppServerDesktopForegroundEnvironment environment_;
  int defaultMaxSpaceSwitches_;
};

}  // namespace kestrin
