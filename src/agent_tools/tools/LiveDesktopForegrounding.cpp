#include "agent_tools/tools/LiveDesktopForegrounding.h"

#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "support/Sleep.h"

namespace kestrin {

namespace {

namespace match = desktop_app_matching;

bool equalNoCase(const std::string& a, const std::string& b) {
  return !a.empty() && QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

void addOnce(std::vector<std::string>& list, const std::string& value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

const DesktopEntry* entryWithId(const std::vector<DesktopEntry>& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

Task<void> sleepOnClock(ClockHandle clock, std::uint64_t nanoseconds, std::stop_token token) {
  const auto duration = std::chrono::duration_cast<Clock::Duration>(std::chrono::nanoseconds(nanoseconds));
  // A stopped token ends the wait early; that is not an error here.
  co_await sleepFor(clock, duration, token);
}

// The window to raise: the topmost one the user can already see, else the topmost ordinary window
// (the window manager restores it when minimised), else the topmost of any kind.
std::optional<std::uint32_t> windowToRaise(const std::vector<X11ClientWindow>& windows,
                                           std::optional<std::uint32_t> currentDesktop) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (match::isOnscreenNormalWindow(*it, currentDesktop)) return it->window;
  }
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->normalLayer && !it->hidden) return it->window;
  }
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->normalLayer) return it->window;
  }
  if (!windows.empty()) return windows.back().window;
  return std::nullopt;
}

// Whether window is one of the processes' own, or (a dialog) transient for one of theirs, however
// many dialogs deep: a dialog of another process over the application's window is the application's.
bool belongsTo(std::uint32_t window, const std::set<pid_t>& pids, const std::vector<X11ClientWindow>& windows) {
  std::optional<std::uint32_t> at = window;
  for (int depth = 0; at && depth < 8; ++depth) {
    const auto it = std::find_if(windows.begin(), windows.end(), [&](const X11ClientWindow& w) { return w.window == *at; });
    if (it == windows.end()) return false;
    if (it->pid && pids.count(*it->pid)) return true;
    at = it->transientFor;
  }
  return false;
}

// An application window a person works in, not a splash screen, a panel or a menu: until it has
// one, an application that was started is still starting.
bool hasOrdinaryWindow(const DesktopRunningApp& app) {
  return std::any_of(app.windows.begin(), app.windows.end(), [](const X11ClientWindow& w) { return w.normalLayer; });
}

}  // namespace

LiveDesktopForegrounding::SleepFunction LiveDesktopForegrounding::clockSleep(Clock& clock) {
  ClockHandle handle(clock);
  return [handle](std::uint64_t nanoseconds, std::stop_token token) {
    return sleepOnClock(handle, nanoseconds, std::move(token));
  };
}

LiveDesktopForegrounding::LiveDesktopForegrounding(std::unique_ptr<DesktopForegroundPlatform> platform,
                                                   SleepFunction sleep, pid_t ownPid)
    : platform_(std::move(platform)), sleep_(std::move(sleep)), ownPid_(ownPid ? ownPid : getpid()) {}

CodexAppServerDesktopForegroundEnvironment LiveDesktopForegrounding::environment() {
  CodexAppServerDesktopForegroundEnvironment env;
  env.openURLInApp = [this](std::string url, OptionalText appName, OptionalText bundleIdentifier,
                            std::stop_token token) {
    return openURL(std::move(url), std::move(appName), std::move(bundleIdentifier), std::move(token));
  };
  env.activateApp = [this](OptionalText appName, OptionalText bundleIdentifier, std::stop_token token) {
    return activateApp(std::move(appName), std::move(bundleIdentifier), std::move(token));
  };
  env.appHasOnscreenWindow = [this](const OptionalText& appName, const OptionalText& bundleIdentifier) {
    return appHasOnscreenWindow(appName, bundleIdentifier);
  };
  env.switchSpace = [this](CodexAppServerDesktopSpaceDirection direction, std::stop_token token) {
    return switchSpace(direction, std::move(token));
  };
  env.sleep = sleep_;
  return env;
}

std::vector<DesktopRunningApp> LiveDesktopForegrounding::runningApps(const std::vector<DesktopEntry>& entries) {
  std::map<pid_t, DesktopRunningApp> byPid;
  const auto windows = platform_->clientWindows();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    if (!w.pid || *w.pid == ownPid_) continue;
    auto& app = byPid[*w.pid];
    app.pid = *w.pid;
    app.windows.push_back(w);
    app.stackPosition = static_cast<int>(i);
  }
  for (auto it = launched_.begin(); it != launched_.end();) {
    if (!platform_->isRunning(it->first)) {
      it = launched_.erase(it);
      continue;
    }
    byPid[it->first].pid = it->first;
    ++it;
  }
  std::vector<DesktopRunningApp> out;
  for (auto& [pid, app] : byPid) {
    const std::string program = platform_->executableName(pid);
    // The ids first: what the toolkit says, what GIO started, what we started, then what the
    // window classes and the program's file name give when compared with the installed entries.
    for (const auto& w : app.windows) addOnce(app.ids, w.applicationId);
    if (const auto id = platform_->launchedEntryId(pid)) addOnce(app.ids, *id);
    if (const auto it = launched_.find(pid); it != launched_.end()) addOnce(app.ids, it->second);
    for (const auto& e : entries) {
      bool same = false;
      for (const auto& w : app.windows) {
        same = same || equalNoCase(e.startupWMClass, w.className) || equalNoCase(e.startupWMClass, w.instanceName) ||
               equalNoCase(e.id, w.className) || equalNoCase(e.id, w.instanceName);
      }
      if (same || (!program.empty() && e.executable == program)) addOnce(app.ids, e.id);
    }
    for (const auto& id : app.ids) {
      if (const auto* e = entryWithId(entries, id)) addOnce(app.names, e->name);
    }
    for (const auto& w : app.windows) {
      addOnce(app.names, w.instanceName);
      addOnce(app.names, w.className);
    }
    addOnce(app.names, program);
    out.push_back(std::move(app));
  }
  return out;
}

std::optional<pid_t> LiveDesktopForegrounding::follow(std::optional<pid_t> pid, const OptionalText& appName,
                                                      const OptionalText& bundleIdentifier,
                                                      const std::vector<DesktopEntry>& entries) {
  const auto fresh = match::matchRunning(runningApps(entries), appName, bundleIdentifier);
  if (fresh.empty()) return pid;
  for (const auto& app : fresh) {
    if (!pid || app.pid != *pid) continue;
    if (hasOrdinaryWindow(app)) return pid;
    // A program we started that stays as a windowless parent (a launcher script, LibreOffice's
    // splash process) while a child shows the windows: the child is the application.
    for (const auto& other : fresh) {
      if (!other.windows.empty() && descendsFrom(other.pid, *pid)) return other.pid;
    }
    return pid;
  }
  return fresh.front().pid;
}

bool LiveDesktopForegrounding::descendsFrom(pid_t pid, pid_t ancestor) {
  std::optional<pid_t> at = pid;
  for (int depth = 0; at && *at > 1 && depth < 16; ++depth) {
    at = platform_->parentPid(*at);
    if (at == ancestor) return true;
  }
  return false;
}

bool LiveDesktopForegrounding::hasWindow(pid_t pid) {
  const auto windows = platform_->clientWindows();
  return std::any_of(windows.begin(), windows.end(),
                     [pid](const X11ClientWindow& w) { return w.pid == pid && w.normalLayer; });
}

void LiveDesktopForegrounding::requestFront(pid_t pid) {
  std::vector<X11ClientWindow> own;
  for (const auto& w : platform_->clientWindows()) {
    if (w.pid == pid) own.push_back(w);
  }
  if (const auto window = windowToRaise(own, platform_->currentDesktop())) platform_->bringToFront(*window);
}

bool LiveDesktopForegrounding::isInFront(pid_t pid) {
  const auto active = platform_->activeWindow();
  return active && belongsTo(*active, {pid}, platform_->clientWindows());
}

void LiveDesktopForegrounding::rememberLaunch(const GioDesktopEntries::Launch& launch, const std::string& entryId) {
  for (const auto pid : launch.pids) launched_[pid] = entryId;
}

Task<bool> LiveDesktopForegrounding::openURL(std::string url, OptionalText appName, OptionalText bundleIdentifier,
                                             std::stop_token token) {
  const auto entries = platform_->desktopEntries();
  const auto running = match::matchRunning(runningApps(entries), appName, bundleIdentifier);
  if (!running.empty()) {
    const bool opened = co_await openInRunningCopy(running.front().pid, url, appName, bundleIdentifier, entries, token);
    co_return opened;
  }
  // Not running: the entry of the identifier, else one found by name, started with the address.
  std::optional<DesktopEntry> entry;
  if (bundleIdentifier) {
    for (const auto& id : match::bundleIdAliases(*bundleIdentifier)) {
      if (!entry) {
        if (const auto* e = entryWithId(entries, id)) entry = *e;
      }
    }
  }
  if (!entry) entry = match::findEntry(entries, appName, std::nullopt);
  const auto launch = entry ? platform_->launch(entry->id, {url}) : platform_->openWithDefaultHandler(url);
  if (entry) rememberLaunch(launch, entry->id);
  if (launch.launched) {
    for (const auto started : launch.pids) notePageRequest(started);
  }
  co_return launch.launched;
}

Task<bool> LiveDesktopForegrounding::openInRunningCopy(pid_t pid, std::string url, OptionalText appName,
                                                       OptionalText bundleIdentifier, std::vector<DesktopEntry> entries,
                                                       std::stop_token token) {
  // A copy we started that has no window yet is still starting: it can take the address once it
  // is up (its bus name and its own hand-over come with its window, not before).
  if (!hasWindow(pid)) {
    const auto started = co_await waitUntilFinishedLaunching(pid, appName, bundleIdentifier, entries, token);
    if (started.pid) pid = *started.pid;
  }
  std::vector<std::string> ids;
  for (const auto& app : match::matchRunning(runningApps(entries), appName, bundleIdentifier)) {
    if (app.pid == pid) ids = app.ids;
  }
  // A browser answers at once and opens the page a moment later, in a new tab or window: the page
  // is there once a window of it bears a new title (the page's, or its address while it loads).
  const std::string program = platform_->executableName(pid);
  const bool browser = match::isWebBrowser(program);
  const auto titles = browser ? windowTitles(pid) : std::vector<std::string>{};
  bool handedOver = platform_->openInRunningApplication(pid, ids, url);
  // Programs that pass a second start's arguments to their running copy and then exit: starting
  // the entry again is how that copy gets the address. Nothing of it is remembered as launched.
  if (!handedOver && match::handsArgumentsToRunningCopy(program)) {
    for (const auto& id : ids) {
      const auto* e = entryWithId(entries, id);
      if (e && e->acceptsURLs) {
        handedOver = platform_->launch(e->id, {url}).launched;
        break;
      }
    }
  }
  // Any other way would start a second copy.
  if (!handedOver) co_return false;
  notePageRequest(pid);
  co_await waitForNewTitle(pid, titles, token);
  co_return true;
}

void LiveDesktopForegrounding::notePageRequest(pid_t pid) {
  DesktopPageRequests::shared().handedOver(pid, std::chrono::steady_clock::now());
}

std::vector<std::string> LiveDesktopForegrounding::windowTitles(pid_t pid) {
  std::vector<std::string> titles;
  for (const auto& w : platform_->clientWindows()) {
    if (w.pid == pid && w.normalLayer) addOnce(titles, platform_->windowTitle(w.window));
  }
  return titles;
}

Task<void> LiveDesktopForegrounding::waitForNewTitle(pid_t pid, std::vector<std::string> before, std::stop_token token) {
  // Without a title to compare, nothing tells when the page came.
  if (before.empty()) co_return;
  for (std::uint64_t waited = 0; waited < handOverLimitNanoseconds && !token.stop_requested();
       waited += launchPollNanoseconds) {
    co_await sleep_(launchPollNanoseconds, token);
    for (const auto& title : windowTitles(pid)) {
      if (std::find(before.begin(), before.end(), title) == before.end()) co_return;
    }
  }
}

Task<CodexAppServerDesktopForegroundActivationResult> LiveDesktopForegrounding::activateApp(
    OptionalText appName, OptionalText bundleIdentifier, std::stop_token token) {
  const auto entries = platform_->desktopEntries();
  const auto matches = match::matchRunning(runningApps(entries), appName, bundleIdentifier);
  std::optional<pid_t> pid;
  if (matches.empty()) {
    const auto entry = match::findEntry(entries, appName, bundleIdentifier);
    if (!entry) co_return CodexAppServerDesktopForegroundActivationResult::failed(0);
    const auto launch = platform_->launch(entry->id, {});
    if (!launch.launched) co_return CodexAppServerDesktopForegroundActivationResult::failed(0);
    rememberLaunch(launch, entry->id);
    if (!launch.pids.empty()) pid = launch.pids.front();
    pid = follow(pid, appName, bundleIdentifier, entries);
  } else {
    // A running application is only ever activated: one that has not shown a window yet is still
    // starting, and a second copy would be the wrong answer either way.
    pid = follow(matches.front().pid, appName, bundleIdentifier, entries);
    if (pid) requestFront(*pid);
  }
  auto launched = co_await waitUntilFinishedLaunching(pid, appName, bundleIdentifier, entries, token);
  auto retried = co_await retryUntilFrontmost(launched.pid, appName, bundleIdentifier, entries, token);
  retried.waitedNanoseconds += launched.waited;
  co_return retried;
}

Task<LiveDesktopForegrounding::Followed> LiveDesktopForegrounding::waitUntilFinishedLaunching(
    std::optional<pid_t> pid, OptionalText appName, OptionalText bundleIdentifier, std::vector<DesktopEntry> entries,
    std::stop_token token) {
  Followed state{follow(pid, appName, bundleIdentifier, entries), 0};
  // An application has finished starting once it has an ordinary window: a splash screen shows
  // while it is still starting (LibreOffice's for many seconds, and it takes the focus).
  while (!(state.pid && hasWindow(*state.pid)) && state.waited < launchLimitNanoseconds) {
    co_await sleep_(launchPollNanoseconds, token);
    state.waited += launchPollNanoseconds;
    state.pid = follow(state.pid, appName, bundleIdentifier, entries);
  }
  co_return state;
}

Task<CodexAppServerDesktopForegroundActivationResult> LiveDesktopForegrounding::retryUntilFrontmost(
    std::optional<pid_t> pid, OptionalText appName, OptionalText bundleIdentifier, std::vector<DesktopEntry> entries,
    std::stop_token token) {
  std::uint64_t waited = 0;
  for (int attempt = 0; attempt < activationAttempts; ++attempt) {
    pid = follow(pid, appName, bundleIdentifier, entries);
    if (pid) requestFront(*pid);
    if (pid && isInFront(*pid)) {
      // The page it was given is waited for from now, when the agent can first look for it.
      if (const auto request = DesktopPageRequests::shared().pendingFor(*pid)) notePageRequest(request->pid);
      co_return CodexAppServerDesktopForegroundActivationResult::succeeded(waited);
    }
    if (attempt + 1 == activationAttempts) break;
    const auto pause = verificationRetryBackoffNanoseconds[static_cast<std::size_t>(attempt)];
    co_await sleep_(pause, token);
    waited += pause;
  }
  co_return CodexAppServerDesktopForegroundActivationResult::failed(waited);
}

bool LiveDesktopForegrounding::appHasOnscreenWindow(const OptionalText& appName, const OptionalText& bundleIdentifier) {
  const auto entries = platform_->desktopEntries();
  std::set<pid_t> pids;
  for (const auto& app : match::matchRunning(runningApps(entries), appName, bundleIdentifier)) pids.insert(app.pid);
  // The agent names Chrome by its macOS identifier; its windows are known by their class.
  const bool chrome = bundleIdentifier == std::string("com.google.Chrome");
  const auto current = platform_->currentDesktop();
  const auto windows = platform_->clientWindows();
  for (const auto& w : windows) {
    if (!match::isOnscreenNormalWindow(w, current)) continue;
    if (w.pid && *w.pid == ownPid_) continue;
    if (belongsTo(w.window, pids, windows)) return true;
    if (chrome && (QString::fromStdString(w.className).contains(QStringLiteral("chrome"), Qt::CaseInsensitive) ||
                   QString::fromStdString(w.instanceName).contains(QStringLiteral("chrome"), Qt::CaseInsensitive))) {
      return true;
    }
  }
  return false;
}

Task<void> LiveDesktopForegrounding::switchSpace(CodexAppServerDesktopSpaceDirection direction, std::stop_token) {
  const auto count = platform_->desktopCount();
  if (count == 0) co_return;
  const auto current = platform_->currentDesktop().value_or(0) % count;
  const auto next = direction == CodexAppServerDesktopSpaceDirection::right ? (current + 1) % count
                                                                             : (current + count - 1) % count;
  platform_->setCurrentDesktop(next);
}

}  // namespace kestrin
