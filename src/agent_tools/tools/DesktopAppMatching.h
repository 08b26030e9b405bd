#pragma once
// How a name or a desktop-entry id the agent gives finds running applications and installed
// entries. Name matches are ranked (the id itself, a name equal to the query, a name containing
// the query, the query containing a name of three or more characters) and only the best rank
// counts, so a short query such as "Go" does not pick every application with a "go" in its name.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/display/X11ActiveWindow.h"
#include "platform/system/DesktopEntry.h"

namespace kestrin {

// A running application: one process and its managed windows.
struct DesktopRunningApp {
  pid_t pid = 0;
  std::vector<std::string> ids;    // desktop-entry ids it answers to
  std::vector<std::string> names;  // entry names, WM_CLASS parts, program file name
  std::vector<X11ClientWindow> windows;  // bottom to top
  int stackPosition = -1;          // of its topmost window in the stacking order; -1 without one
};

namespace desktop_app_matching {

// 0 the id equals the query, 1 a name equals it, 2 a name contains it, 3 it contains a name of
// three or more characters; nothing when none holds. Case-insensitive.
std::optional<int> rank(const std::string& query, const std::vector<std::string>& ids,
                        const std::vector<std::string>& names);

// The ids a bundle identifier stands for: itself, and the Linux id of an app the agent knows by
// its macOS identifier (com.google.Chrome is google-chrome).
std::vector<std::string> bundleIdAliases(const std::string& bundleIdentifier);

// Whether a program, started again while it runs, passes its arguments to the running copy and
// exits (browsers and LibreOffice keep one copy per user this way): "chromium", "soffice.bin".
bool handsArgumentsToRunningCopy(const std::string& program);

// Whether a program is a web browser, which opens an address it was handed in a tab or window of
// its own a moment after it answered: "chromium", "firefox-esr". LibreOffice is none.
bool isWebBrowser(const std::string& program);

// The running applications the arguments name: exact id matches first, then the best-ranked name
// matches; one per process; within each group the most recently raised first.
std::vector<DesktopRunningApp> matchRunning(const std::vector<DesktopRunningApp>& apps,
                                            const std::optional<std::string>& appName,
                                            const std::optional<std::string>& bundleIdentifier);

// The installed entry to start for the arguments: the exact id first, then the best-ranked name
// (entries listed in menus before hidden ones). "chrome" also looks for "Google Chrome".
std::optional<DesktopEntry> findEntry(const std::vector<DesktopEntry>& entries,
                                      const std::optional<std::string>& appName,
                                      const std::optional<std::string>& bundleIdentifier);

// A window the user can see and work in on the current desktop: an ordinary application window
// (not a panel, menu or always-on-top window), at least 40 by 40 pixels, drawn and not minimised,
// and on that desktop or on all of them.
bool isOnscreenNormalWindow(const X11ClientWindow& window, std::optional<std::uint32_t> currentDesktop);

}  // namespace desktop_app_matching
}  // namespace kestrin
