#pragma once
// The foreground_app tool's narrow window on the desktop: five operations held as functions, so
// the tool's decisions run the same against the live desktop and against a test double.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "support/Task.h"

namespace kestrin {

// How an activation ended. waitedNanoseconds is the sum of the nominal sleeps taken on the way
// (launch polls and retry back-offs), not a clock reading.
struct CodexAppServerDesktopForegroundActivationResult {
  bool success = false;
  std::uint64_t waitedNanoseconds = 0;

  static CodexAppServerDesktopForegroundActivationResult succeeded(std::uint64_t waited) { return {true, waited}; }
  static CodexAppServerDesktopForegroundActivationResult failed(std::uint64_t waited) { return {false, waited}; }

  friend bool operator==(const CodexAppServerDesktopForegroundActivationResult&,
                         const CodexAppServerDesktopForegroundActivationResult&) = default;
};

enum class CodexAppServerDesktopSpaceDirection { left, right };

// "left" or "right".
inline const char* rawValue(CodexAppServerDesktopSpaceDirection direction) {
  return direction == CodexAppServerDesktopSpaceDirection::left ? "left" : "right";
}

// Every operation runs on the main thread. The asynchronous ones take the call's stop token: a
// stopped token ends their waits early (sleep returns at once), never with an error.
struct CodexAppServerDesktopForegroundEnvironment {
  using OptionalText = std::optional<std::string>;

  // Hands url (an http or https address) to the application; true when it was handed over.
  std::function<Task<bool>(std::string url, OptionalText appName, OptionalText bundleIdentifier, std::stop_token)>
      openURLInApp;
  // Launches or activates the application and retries until it is the frontmost one.
  std::function<Task<CodexAppServerDesktopForegroundActivationResult>(OptionalText appName,
                                                                       OptionalText bundleIdentifier, std::stop_token)>
      activateApp;
  // Whether the application owns a normal window that is on screen in the current desktop.
  std::function<bool(const OptionalText& appName, const OptionalText& bundleIdentifier)> appHasOnscreenWindow;
  std::function<Task<void>(CodexAppServerDesktopSpaceDirection, std::stop_token)> switchSpace;
  std::function<Task<void>(std::uint64_t nanoseconds, std::stop_token)> sleep;
};

}  // namespace kestrin
