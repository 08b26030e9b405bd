#pragma once
// App activation on the X11 desktop, behind the foreground_app tool's environment: finds running
// applications (by desktop-entry id or by name), starts installed ones through their desktop
// entries, hands web addresses to them, brings an application's window to the front (showing its
// desktop first) and retries until the window manager reports it active, and switches desktops
// through the window manager. It never synthesizes keys: on Linux, Control+arrow reaches whichever
// application has the focus.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent_tools/tools/CodexAppServerDesktopForegroundEnvironment.h"
#include "agent_tools/tools/DesktopAppMatching.h"
#include "agent_tools/tools/DesktopForegroundPlatform.h"
#include "platform/accessibility/DesktopPageRequests.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

class LiveDesktopForegrounding {
 public:
  using SleepFunction = std::function<Task<void>(std::uint64_t nanoseconds, std::stop_token)>;
  using OptionalText = std::optional<std::string>;

  // The pauses between activation attempts: 8.0 s in all over seven attempts.
  static constexpr std::array<std::uint64_t, 6> verificationRetryBackoffNanoseconds{
      200'000'000, 400'000'000, 800'000'000, 1'600'000'000, 2'400'000'000, 2'600'000'000};
  static constexpr int activationAttempts = 7;
  // A started application is polled this often for its first window, for at most launchLimit.
  static constexpr std::uint64_t launchPollNanoseconds = 100'000'000;
  static constexpr std::uint64_t launchLimitNanoseconds = 8'000'000'000;
  // A running application that took an address is polled as often for the window that shows it,
  // for at most this long.
  static constexpr std::uint64_t handOverLimitNanoseconds = 5'000'000'000;

  // A sleep on clock that ends early, without error, when the token stops.
  static SleepFunction clockSleep(Clock& clock);

  // Kestrin's own windows (ownPid; 0: this process) are never a target.
  explicit LiveDesktopForegrounding(std::unique_ptr<DesktopForegroundPlatform> platform =
                                        std::make_unique<X11GioForegroundPlatform>(),
                                    SleepFunction sleep = clockSleep(Clock::system()), pid_t ownPid = 0);
  LiveDesktopForegrounding(const LiveDesktopForegrounding&) = delete;
  LiveDesktopForegrounding& operator=(const LiveDesktopForegrounding&) = delete;

  // The tool's environment bound to this object, which must outlive every call made through it.
  CodexAppServerDesktopForegroundEnvironment environment();

  // A running application gets url handed to it: over the session bus (org.freedesktop.Application
  // under an id it owns), or by starting its entry again when its program passes a second start on
  // to the running copy; false when it offers neither, since anything else starts a second copy.
  // An application that is not running is started from its desktop entry with url (an argument,
  // never through a shell); without an entry for the target, the default handler opens it. A
  // running browser that took the address is waited for until a window of it bears a new title,
  // for at most handOverLimit. Whatever took the address is noted as waiting for its page
  // (DesktopPageRequests), from the time its activation succeeds.
  Task<bool> openURL(std::string url, OptionalText appName, OptionalText bundleIdentifier, std::stop_token token);
  // A running match is activated, never started again; otherwise its entry is started. Then waits
  // for its first ordinary window and retries until its window (or a dialog over one of its
  // windows) is the active one.
  Task<CodexAppServerDesktopForegroundActivationResult> activateApp(OptionalText appName,
                                                                    OptionalText bundleIdentifier,
                                                                    std::stop_token token);
  bool appHasOnscreenWindow(const OptionalText& appName, const OptionalText& bundleIdentifier);
  // Shows the next desktop in that direction, wrapping around.
  Task<void> switchSpace(CodexAppServerDesktopSpaceDirection direction, std::stop_token token);

  // The running applications as matching sees them (not Kestrin itself).
  std::vector<DesktopRunningApp> runningApps(const std::vector<DesktopEntry>& entries);

 private:
  struct Followed {
    std::optional<pid_t> pid;
    std::uint64_t waited = 0;
  };
  std::optional<pid_t> follow(std::optional<pid_t> pid, const OptionalText& appName, const OptionalText& bundleIdentifier,
                              const std::vector<DesktopEntry>& entries);
  // The process has an ordinary window (not a splash screen, panel or menu).
  bool hasWindow(pid_t pid);
  void requestFront(pid_t pid);
  bool descendsFrom(pid_t pid, pid_t ancestor);
  // The active window is the process's, or a dialog transient for one of its windows.
  bool isInFront(pid_t pid);
  Task<bool> openInRunningCopy(pid_t pid, std::string url, OptionalText appName, OptionalText bundleIdentifier,
                               std::vector<DesktopEntry> entries, std::stop_token token);
  // The process (or one it starts) was handed an address: its next snapshot waits for the page
  // (DesktopPageRequests).
  static void notePageRequest(pid_t pid);
  // The titles of the process's ordinary windows.
  std::vector<std::string> windowTitles(pid_t pid);
  // Until a window of the process bears a title none of its windows had before, or the limit.
  Task<void> waitForNewTitle(pid_t pid, std::vector<std::string> before, std::stop_token token);
  void rememberLaunch(const GioDesktopEntries::Launch& launch, const std::string& entryId);
  Task<Followed> waitUntilFinishedLaunching(std::optional<pid_t> pid, OptionalText appName,
                                            OptionalText bundleIdentifier, std::vector<DesktopEntry> entries,
                                            std::stop_token token);
  Task<CodexAppServerDesktopForegroundActivationResult> retryUntilFrontmost(std::optional<pid_t> pid,
                                                                            OptionalText appName,
                                                                            OptionalText bundleIdentifier,
                                                                            std::vector<DesktopEntry> entries,
                                                                            std::stop_token token);

  std::unique_ptr<DesktopForegroundPlatform> platform_;
  SleepFunction sleep_;
  pid_t ownPid_;
  // Processes we started and the entry each came from: they count as running before their first
  // window shows, so a second activation waits for them instead of starting another copy.
  std::map<pid_t, std::string> launched_;
};

}  // namespace kestrin
