// foreground_app's decisions against a scripted environment, and app activation's own decisions
// (launching, launch polls, retry back-off, window qualification, name matching, desktop switching)
// against a scripted desktop.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/DesktopAppMatching.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "platform/accessibility/DesktopPageRequests.h"
#include "platform/system/GioDesktopEntries.h"
#include "platform/system/RunningProcess.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using Result = CodexAppServerDesktopForegroundActivationResult;
using test::runTask;

Task<void> noWait() { co_return; }

// Wraps a void task so that runTask has a value to hand back: the true comes only after the
// awaited task has run to its end.
Task<bool> finished(Task<void> task) {
  co_await std::move(task);
  co_return true;
}
// Expects the wrapped task to finish: the true that finished yields after its co_await is the only
// value that passes.
void runVoid(Task<void> task) { EXPECT_TRUE(runTask(finished(std::move(task)))); }
// Ready-made tasks that give a scripted answer at once, for the environment callbacks that must
// return a task.
Task<bool> answerBool(bool value) { co_return value; }
Task<Result> answerActivation(Result value) { co_return value; }

// Scripted environment: each activation and window check takes the next scripted answer (the last
// one repeats); every call is logged in order.
struct ScriptedEnvironment {
  // The answer every openURLInApp call gives; set to false to test that a failed open stops the
  // call.
  bool openResult = true;
  // By default one activation that succeeds with no wait, repeated for every call because next
  // never removes the last entry.
  std::deque<Result> activations{Result::succeeded(0)};
  // By default every window check answers true, so a call succeeds at its first check.
  std::deque<bool> windowChecks{true};
  // Entries such as "open <url>", "activate", "window?", "switch right" and "sleep <ns>", in call
  // order; tests compare the whole log or count entries by their prefix.
  std::vector<std::string> log;

  // Pops the front only while more than one answer is left, so the last one repeats: the script
  // {false, true} answers false, true, true, and so on. The queue must hold at least one answer
  // when next is called.
  template <class T>
  static T next(std::deque<T>& queue) {
    T value = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return value;
  }

  // Each callback captures this, so the ScriptedEnvironment must outlive the tool built from it;
  // run keeps both alive for the whole call.
  CodexAppServerDesktopForegroundEnvironment environment() {
    CodexAppServerDesktopForegroundEnvironment env;
    // Only the address is logged; the other arguments are ignored, and every open gets openResult.
    env.openURLInApp = [this](std::string url, auto, auto, std::stop_token) {
      log.push_back("open " + url);
      return answerBool(openResult);
    };
    env.activateApp = [this](auto, auto, std::stop_token) {
      log.push_back("activate");
      return answerActivation(next(activations));
    };
    env.appHasOnscreenWindow = [this](const auto&, const auto&) {
      log.push_back("window?");
      return next(windowChecks);
    };
    // Logs the direction's raw value, so a switch to the right shows as "switch right".
    env.switchSpace = [this](CodexAppServerDesktopSpaceDirection direction, std::stop_token) {
      log.push_back(std::string("switch ") + rawValue(direction));
      return noWait();
    };
    // Records the wait asked for in nanoseconds, e.g. "sleep 250000000" for a quarter of a second,
    // and returns at once.
    env.sleep = [this](std::uint64_t ns, std::stop_token) {
      log.push_back("sleep " + std::to_string(ns));
      return noWait();
    };
    return env;
  }
};

// Builds a request for foreground_app in the kestrin namespace unless told otherwise; passing
// std::nullopt leaves the namespace out. The request and call ids are fixed because no test checks
// them.
CodexAppServerDynamicToolCallRequest call(const nlohmann::json& arguments, std::optional<std::string> ns = "kestrin",
                                          std::string tool = "foreground_app") {
  CodexAppServerDynamicToolCallRequest request;
  request.requestID = 7;
  request.callID = "call-1";
  request.toolNamespace = std::move(ns);
  request.tool = std::move(tool);
  request.arguments = CodexAppServerJSONValue::from(arguments);
  return request;
}

CodexAppServerDynamicToolCallResult run(ScriptedEnvironment& scripted, const CodexAppServerDynamicToolCallRequest& request) {
  // A fresh tool for every call, built over the scripted callbacks. In ArgumentTable, a
  // maxSpaceSwitches that is a string or a boolean comes out as 8 switch attempts, the same number
  // passed here.
  CodexAppServerDesktopForegroundTool tool(scripted.environment(), 8);
  return runTask(tool.handle(request, {}));
}

// Returns the text of the single content item. A reply with zero or several items gives a marker
// instead, which fails any comparison rather than reading out of range.
std::string textOf(const CodexAppServerDynamicToolCallResult& result) {
  return result.contentItems.size() == 1 ? result.contentItems[0].value : "(not one item)";
}

// Checks the exact spec the agent reads. spec() must hand back the same object on every call,
// which the address comparison proves.
TEST(ForegroundAppTool, SpecIsTheOneTheAgentReads) {
  const auto& spec = CodexAppServerDesktopForegroundTool::spec();
  EXPECT_EQ(&spec, &CodexAppServerDesktopForegroundTool::spec());
  EXPECT_EQ(spec.name, "foreground_app");
  EXPECT_EQ(spec.toolNamespace, "kestrin");
  EXPECT_EQ(spec.description,
            "Open an optional URL, activate the target app, and bring its normal window into the current macOS Space "
            "before Computer Use.");
  const auto& schema = spec.inputSchema.jsonObject();
  EXPECT_EQ(schema.at("type"), "object");
  EXPECT_EQ(schema.at("additionalProperties"), false);
  // No property is required by the schema; the rule that appName or bundleIdentifier must be given
  // is enforced by the handler, as ArgumentTable shows.
  EXPECT_FALSE(schema.contains("required"));
  const auto& props = schema.at("properties");
  EXPECT_EQ(props.size(), 4u);
  EXPECT_EQ(props.at("appName").at("description"), "Human-readable app name, for example Google Chrome.");
  EXPECT_EQ(props.at("bundleIdentifier").at("description"), "macOS bundle identifier, for example com.google.Chrome.");
  EXPECT_EQ(props.at("url").at("description"), "Optional http or https URL to open in the target app.");
  EXPECT_EQ(props.at("maxSpaceSwitches").at("type"), "integer");
  EXPECT_EQ(props.at("maxSpaceSwitches").at("minimum"), 0);
  EXPECT_EQ(props.at("maxSpaceSwitches").at("maximum"), 20);
  EXPECT_EQ(props.at("maxSpaceSwitches").at("description"),
            "Maximum number of current-Space switch attempts before failing.");
}

// Replies decided before any desktop effect, and the switch count each number argument gives.
TEST(ForegroundAppTool, ArgumentTable) {
  // The middle of the reply when no window turns up. A case whose expected text contains it got
  // past argument checking and reached the desktop.
  const std::string noWindow = " did not expose an onscreen normal window after ";
  struct Case {
    const char* what;
    nlohmann::json arguments;
    std::string text;
    bool opens = false;
  };
  // Worked numbers: 2.7 is cut to 2, -1 becomes 0, and 1e30 is held to 20, the schema maximum. A
  // string "3" or true falls back to 8. An address that is a number or null counts as no address,
  // and only the upper-case https case opens one.
  const std::vector<Case> cases = {
      {"null arguments", nullptr, "foreground_app requires appName or bundleIdentifier."},
      {"blank name", {{"appName", " \n\t"}}, "foreground_app requires appName or bundleIdentifier."},
      {"address but no target", {{"url", "https://example.com"}}, "foreground_app requires appName or bundleIdentifier."},
      {"file address", {{"appName", "Files"}, {"url", "file:///etc/passwd"}}, "foreground_app received an invalid URL."},
      {"no scheme", {{"appName", "Web"}, {"url", "example.com/page"}}, "foreground_app received an invalid URL."},
      {"javascript", {{"appName", "Web"}, {"url", "javascript:alert(1)"}}, "foreground_app received an invalid URL."},
      {"upper-case scheme", {{"appName", "Web"}, {"url", "HTTPS://example.com/a"}, {"maxSpaceSwitches", 0}},
       "Web" + noWindow + "0 Space switch attempts.", true},
      {"address as number", {{"appName", "Web"}, {"url", 5}, {"maxSpaceSwitches", 0}}, "Web" + noWindow + "0 Space switch attempts."},
      {"address as null", {{"appName", "Web"}, {"url", nullptr}, {"maxSpaceSwitches", 0}}, "Web" + noWindow + "0 Space switch attempts."},
      {"bundle id only", {{"bundleIdentifier", " com.google.Chrome "}, {"maxSpaceSwitches", 1}},
       "com.google.Chrome" + noWindow + "1 Space switch attempts."},
      {"fraction", {{"appName", "A"}, {"maxSpaceSwitches", 2.7}}, "A" + noWindow + "2 Space switch attempts."},
      {"negative", {{"appName", "A"}, {"maxSpaceSwitches", -1}}, "A" + noWindow + "0 Space switch attempts."},
      {"huge", {{"appName", "A"}, {"maxSpaceSwitches", 1e30}}, "A" + noWindow + "20 Space switch attempts."},
      {"numeral in a string", {{"appName", "A"}, {"maxSpaceSwitches", "3"}}, "A" + noWindow + "8 Space switch attempts."},
      {"boolean", {{"appName", "A"}, {"maxSpaceSwitches", true}}, "A" + noWindow + "8 Space switch attempts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedEnvironment env;
    // Every window check fails, so the tool uses all of its switches, and the count shows in the
    // failure text.
    env.windowChecks = {false};
    const auto result = run(env, call(c.arguments));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(textOf(result), c.text);
    // Counts log lines that start with prefix: rfind(prefix, 0) == 0 is a starts-with test.
    const auto count = [&](const std::string& prefix) {
      return std::count_if(env.log.begin(), env.log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // Cases refused on their arguments must leave the log empty: no open, activation or switch
    // happens before the arguments are accepted.
    if (c.text.find(noWindow) == std::string::npos) {
      EXPECT_TRUE(env.log.empty()) << "no desktop effect before the arguments are accepted";
    } else {
      // Reads the number just after noWindow. For "A did not expose ... after 2 Space switch
      // attempts." stoi stops at the space and gives 2.
      const int switches = std::stoi(c.text.substr(c.text.find(noWindow) + noWindow.size()));
      // Each switch is followed by one 250 ms sleep and one activation, and one activation comes
      // before any switch. For 2 switches that gives 2 switches, 2 sleeps and 3 activations.
      EXPECT_EQ(count("switch right"), switches);
      EXPECT_EQ(count("sleep 250000000"), switches);
      EXPECT_EQ(count("activate"), switches + 1);
      // Only a case with an accepted address logs exactly one open.
      EXPECT_EQ(count("open "), c.opens ? 1 : 0);
    }
  }
}

// The refusal joins namespace and tool with a dot and leaves the namespace out when none is given.
// The tool name is compared case-sensitively, so Foreground_app is refused. None of the three
// calls touches the scripted desktop.
TEST(ForegroundAppTool, OtherToolsAndNamespacesAreRefused) {
  ScriptedEnvironment env;
  EXPECT_EQ(textOf(run(env, call({{"appName", "A"}}, std::nullopt))), "Unsupported dynamic tool: foreground_app");
  EXPECT_EQ(textOf(run(env, call({{"appName", "A"}}, "other"))), "Unsupported dynamic tool: other.foreground_app");
  EXPECT_EQ(textOf(run(env, call({{"appName", "A"}}, "kestrin", "Foreground_app"))),
            "Unsupported dynamic tool: kestrin.Foreground_app");
  EXPECT_TRUE(env.log.empty());
}

TEST(ForegroundAppTool, AddressIsOpenedFirstAndAFailedOpenStopsTheCall) {
  ScriptedEnvironment env;
  env.openResult = false;
  auto result = run(env, call({{"appName", "Web"}, {"url", "https://example.com/a b"}}));
  // A space makes the address unparsable rather than silently encoded.
  EXPECT_EQ(textOf(result), "foreground_app received an invalid URL.");
  // The open fails, so the call stops before any activation, and the log holds only the open.
  result = run(env, call({{"appName", "Web"}, {"url", "https://example.com/a?q=1"}}));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(textOf(result), "Could not open https://example.com/a?q=1 in Web.");
  EXPECT_EQ(env.log, std::vector<std::string>{"open https://example.com/a?q=1"});

  // Opened and reported exactly as written, whatever the case of its scheme and host.
  env.log.clear();
  // The surrounding spaces are trimmed, since the log shows none, but the case and the %2f escape
  // stay as written.
  result = run(env, call({{"appName", "Web"}, {"url", " HTTPS://Example.COM/A?b=C%2f "}}));
  EXPECT_EQ(textOf(result), "Could not open HTTPS://Example.COM/A?b=C%2f in Web.");
  EXPECT_EQ(env.log, std::vector<std::string>{"open HTTPS://Example.COM/A?b=C%2f"});
}

TEST(ForegroundAppTool, SuccessAtOnceAndAfterOneSwitch) {
  // The default script: the first activation and the first window check both succeed, so there is
  // no switch and no sleep.
  ScriptedEnvironment at;
  auto result = run(at, call({{"appName", "Web"}}));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(textOf(result), "Web is frontmost and onscreen in the current macOS Space.");
  EXPECT_EQ(at.log, (std::vector<std::string>{"activate", "window?"}));

  ScriptedEnvironment after;
  // The first check fails and the second succeeds, giving one switch to the right, one 250 ms
  // sleep, then activation and the check again; the reply names the switch.
  after.windowChecks = {false, true};
  result = run(after, call({{"appName", "Web"}}));
  EXPECT_TRUE(result.success);
  EXPECT_EQ(textOf(result), "Web is frontmost and onscreen after switching macOS Spaces.");
  EXPECT_EQ(after.log, (std::vector<std::string>{"activate", "window?", "switch right", "sleep 250000000", "activate", "window?"}));

  // A later activation that fails skips the window check and goes on switching.
  ScriptedEnvironment failing;
  failing.windowChecks = {false, true};
  // Activations succeed, fail with 8 s, then succeed. After the failed second activation there is
  // no "window?" entry. The third activation reaches the window check, which takes the second
  // scripted answer, true. maxSpaceSwitches 2 is needed so that the third attempt is allowed.
  failing.activations = {Result::succeeded(0), Result::failed(8'000'000'000), Result::succeeded(0)};
  result = run(failing, call({{"appName", "Web"}, {"maxSpaceSwitches", 2}}));
  EXPECT_EQ(textOf(result), "Web is frontmost and onscreen after switching macOS Spaces.");
  EXPECT_EQ(failing.log, (std::vector<std::string>{"activate", "window?", "switch right", "sleep 250000000", "activate",
                                                   "switch right", "sleep 250000000", "activate", "window?"}));
}

// Builds de_DE.UTF-8 into a private folder when the system has not got it.
bool useGermanLocale(QTemporaryDir& folder) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
  const QString target = folder.path() + QStringLiteral("/de_DE.UTF-8");
  // The exit status is deliberately given no effect, since the empty branch does nothing; the
  // final setlocale alone decides.
  if (QProcess::execute(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                       QStringLiteral("UTF-8"), target}) != 0) {
    // localedef warns (exit 1) about harmless things but still writes the locale.
  }
  // Overwrites LOCPATH for the whole process, so that glibc's setlocale looks for the compiled
  // locale in the folder.
  setenv("LOCPATH", folder.path().toLocal8Bit().constData(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Under a German locale printf writes a decimal comma. The tool's waiting text must still use a
// full stop, so its formatting cannot rest on the C locale in force.
TEST(ForegroundAppTool, WaitTextUsesAFullStopUnderAGermanLocale) {
  QTemporaryDir folder;
  ASSERT_TRUE(useGermanLocale(folder)) << "de_DE.UTF-8 is neither installed nor buildable (package locales)";
  char formatted[32];
  // Checks that the locale really took effect: %.1f of 8.0 must come out as "8,0", otherwise the
  // test proves nothing.
  std::snprintf(formatted, sizeof formatted, "%.1f", 8.0);
  EXPECT_STREQ(formatted, "8,0") << "the locale is in force";

  ScriptedEnvironment env;
  // A failed activation carrying 8'000'000'000 ns is reported as "8.0 seconds". Later, a failure
  // with 0 ns is reported as "0.0 seconds".
  env.activations = {Result::failed(8'000'000'000)};
  auto result = run(env, call({{"bundleIdentifier", "org.gnome.gedit"}}));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(textOf(result), "Could not make org.gnome.gedit the frontmost active app after waiting 8.0 seconds.");
  env.activations = {Result::failed(0)};
  EXPECT_EQ(textOf(run(env, call({{"appName", "Nothing"}}))),
            "Could not make Nothing the frontmost active app after waiting 0.0 seconds.");
  // 16'100'000'000 ns gives one decimal, "16.1 seconds", and again a full stop.
  EXPECT_EQ(CodexAppServerDesktopForegroundTool::formatWaitSeconds(16'100'000'000), "16.1 seconds");
  // Restores the C locale so that later tests format numbers in the default way.
  std::setlocale(LC_ALL, "C");
}

// ---- activation on the desktop, against a scripted desktop ----

class FakeDesktop final : public DesktopForegroundPlatform {
 public:
  // What clientWindows reports. addWindow fills it; tests also change entries in place or clear
  // it.
  std::vector<X11ClientWindow> windows;
  // The window id activeWindow reports; bringToFront sets it only when honoursActivation is true.
  std::optional<std::uint32_t> active;
  // The current desktop and the number of desktops, three by default, so desktops 0 to 2 exist. A
  // count of 0 stands for a window manager without desktops.
  std::uint32_t current = 0, count = 3;
  std::vector<DesktopEntry> entries;
  // Executable name for each pid; a pid not listed gives an empty name.
  std::map<pid_t, std::string> programs;
  // Parent pid for each child; a pid not listed has no known parent.
  std::map<pid_t, pid_t> parents;
  // The application id each process owns on the session bus and serves Open under.
  std::map<pid_t, std::string> busNames;
  // Window titles by id; a window not listed has an empty title.
  std::map<std::uint32_t, std::string> titles;
  // Live pids. addWindow and launch insert into it; clearing it makes every started copy count as
  // ended.
  std::set<pid_t> running;
  // What the window manager does with an activation: make the window active (and show its desktop).
  bool honoursActivation = true;
  // Launched processes get 500, 501 and so on, so tests know the pid of the first launch.
  pid_t nextPid = 500;
  // Entries such as "desktop N", "front N", "launch <id> <urls>", "default <url>" and "bus-open
  // <pid> <ids> <url>", in call order.
  std::vector<std::string> log;

  std::vector<X11ClientWindow> clientWindows() override { return windows; }
  std::optional<std::uint32_t> activeWindow() override { return active; }
  std::optional<std::uint32_t> currentDesktop() override { return current; }
  std::uint32_t desktopCount() override { return count; }
  // Always succeeds and moves the current desktop at once.
  bool setCurrentDesktop(std::uint32_t desktop) override {
    log.push_back("desktop " + std::to_string(desktop));
    current = desktop;
    return true;
  }
  // When honoured, the window becomes active and the current desktop moves to the window's own, as
  // a window manager does when it shows the window. When not honoured, the request is only logged.
  // It returns true either way, so the code under test must read activeWindow to learn whether it
  // worked.
  bool bringToFront(std::uint32_t window) override {
    log.push_back("front " + std::to_string(window));
    if (honoursActivation) {
      active = window;
      for (const auto& w : windows) {
        if (w.window == window && w.desktop) current = *w.desktop;
      }
    }
    return true;
  }
  std::vector<DesktopEntry> desktopEntries() override { return entries; }
  // Each launch starts a new pid that is marked running and reports success. No window appears
  // unless the test adds one, usually from onSleep.
  GioDesktopEntries::Launch launch(const std::string& id, const std::vector<std::string>& urls) override {
    std::string line = "launch " + id;
    for (const auto& u : urls) line += " " + u;
    log.push_back(line);
    const pid_t pid = nextPid++;
    running.insert(pid);
    return {true, {pid}, {}};
  }
  // Always succeeds and starts no process the fake knows of.
  GioDesktopEntries::Launch openWithDefaultHandler(const std::string& url) override {
    log.push_back("default " + url);
    return {true, {}, {}};
  }
  // Logs the offer. It succeeds only when the pid owns a bus name and that name is among the ids
  // offered.
  bool openInRunningApplication(pid_t pid, const std::vector<std::string>& ids, const std::string& url) override {
    std::string line = "bus-open " + std::to_string(pid);
    for (const auto& id : ids) line += " " + id;
    log.push_back(line + " " + url);
    return busNames.count(pid) > 0 && std::find(ids.begin(), ids.end(), busNames[pid]) != ids.end();
  }
  std::string windowTitle(std::uint32_t window) override { return titles.count(window) ? titles[window] : std::string(); }
  bool isRunning(pid_t pid) override { return running.count(pid) > 0; }
  std::string executableName(pid_t pid) override { return programs.count(pid) ? programs[pid] : std::string(); }
  std::optional<pid_t> parentPid(pid_t pid) override {
    if (!parents.count(pid)) return std::nullopt;
    return parents[pid];
  }
  // Never ties a process to an entry through its environment, so the code under test must rely on
  // windows, pids and names.
  std::optional<std::string> launchedEntryId(pid_t) override { return std::nullopt; }

  // Adds an 800 by 600 window with the given class as both instance and class name. It is drawn
  // only if it lies on the current desktop, and its pid is marked running. The returned reference
  // points into the vector, so it is only good until the next window is added.
  X11ClientWindow& addWindow(std::uint32_t id, pid_t pid, std::string wmClass, std::uint32_t desktop = 0) {
    X11ClientWindow w;
    w.window = id;
    w.pid = pid;
    w.instanceName = wmClass;
    w.className = wmClass;
    w.desktop = desktop;
    w.viewable = desktop == current;
    w.width = 800;
    w.height = 600;
    windows.push_back(w);
    running.insert(pid);
    return windows.back();
  }
};

// Builds a LiveDesktopForegrounding over a FakeDesktop whose waits take no time and are recorded
// instead.
struct LiveFixture {
  // A plain pointer into the FakeDesktop that live owns; it stays valid as long as live does.
  FakeDesktop* desktop = nullptr;
  // Every wait asked for, in nanoseconds and in order; tests compare it with the launch poll
  // interval or with the back-off table.
  std::vector<std::uint64_t> sleeps;
  // Called at each sleep, to let the scripted desktop change while activation waits.
  std::function<void()> onSleep;
  std::unique_ptr<LiveDesktopForegrounding> live;

  LiveFixture() {
    auto fake = std::make_unique<FakeDesktop>();
    // The pointer is taken before ownership moves into live, since the unique_ptr is empty
    // afterwards.
    desktop = fake.get();
    live = std::make_unique<LiveDesktopForegrounding>(
        std::move(fake),
        [this](std::uint64_t ns, std::stop_token) {
          sleeps.push_back(ns);
          if (onSleep) onSleep();
          return noWait();
        },
        1);
  }
  // Runs activateApp with a default stop token, so no stop is ever requested.
  Result activate(std::optional<std::string> name, std::optional<std::string> id = std::nullopt) {
    return runTask(live->activateApp(std::move(name), std::move(id), {}));
  }
  int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(desktop->log.begin(), desktop->log.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

// The retry back-off table copied into a vector, so it can be compared directly with the recorded
// sleeps.
const std::vector<std::uint64_t> backoff(LiveDesktopForegrounding::verificationRetryBackoffNanoseconds.begin(),
                                         LiveDesktopForegrounding::verificationRetryBackoffNanoseconds.end());

// A window already on the current desktop, with a window manager that honours activation, gives
// success with zero wait, no sleep and no launch.
TEST(LiveDesktopForegrounding, RunningAppFrontmostAtOnceWaitsNothing) {
  LiveFixture f;
  f.desktop->addWindow(11, 100, "kwrite");
  EXPECT_EQ(f.activate("kwrite"), Result::succeeded(0));
  EXPECT_TRUE(f.sleeps.empty());
  EXPECT_EQ(f.count("launch"), 0);
}

// The window manager ignores every activation, so all attempts run and the call fails reporting 8
// s. Because the app has a window it is taken as running, and its desktop entry is never launched.
TEST(LiveDesktopForegrounding, NeverFrontmostMeansSevenAttemptsAndEightSeconds) {
  LiveFixture f;
  f.desktop->honoursActivation = false;
  f.desktop->addWindow(11, 100, "kwrite");
  f.desktop->entries = {{"org.kde.kwrite", "KWrite", "kwrite", "", true, true}};
  EXPECT_EQ(f.activate("KWrite"), Result::failed(8'000'000'000));
  EXPECT_EQ(f.sleeps, backoff);
  // One request before the wait for launch and one per attempt; never a second copy.
  EXPECT_EQ(f.count("front 11"), 1 + 7);
  EXPECT_EQ(f.count("launch"), 0);
}

// Window 22 is on desktop 2 while window 11 is active. Activating the fixture brings 22 to the
// front, and the fake follows it to desktop 2.
TEST(LiveDesktopForegrounding, WindowOnAnotherDesktopIsBroughtOver) {
  LiveFixture f;
  f.desktop->addWindow(11, 100, "editor", 0);
  f.desktop->addWindow(22, 200, "kestrin-qt-fixture", 2);
  f.desktop->active = 11;
  EXPECT_EQ(f.activate("kestrin-qt-fixture"), Result::succeeded(0));
  EXPECT_EQ(f.desktop->active, 22u);
  EXPECT_EQ(f.desktop->current, 2u);
}

TEST(LiveDesktopForegrounding, NotRunningAppIsStartedOnceAndPolledUntilItHasAWindow) {
  LiveFixture f;
  f.desktop->entries = {{"org.example.Notes", "Notes", "notes", "", true, true}};
  int polls = 0;
  // The window appears at the third poll and belongs to pid 500, the pid the fake's first launch
  // hands out.
  f.onSleep = [&] {
    if (++polls == 3) f.desktop->addWindow(33, 500, "notes");
  };
  // Three polls of launchPollNanoseconds, and the success carries a wait of 300 ms.
  EXPECT_EQ(f.activate("notes"), Result::succeeded(300'000'000));
  EXPECT_EQ(f.sleeps, std::vector<std::uint64_t>(3, LiveDesktopForegrounding::launchPollNanoseconds));
  // One launch and one bring-to-front: the window became active at the first request.
  EXPECT_EQ(f.desktop->log, (std::vector<std::string>{"launch org.example.Notes", "front 33"}));
}

TEST(LiveDesktopForegrounding, StartedAppWithoutAWindowYetIsNotStartedAgain) {
  LiveFixture f;
  f.desktop->entries = {{"org.example.Slow", "Slow Starter", "slow", "", true, true}};
  // Started by entry id alone. The launched pid 500 stays running but never shows a window.
  const auto first = f.activate(std::nullopt, "org.example.Slow");
  // A launch that never shows a window: 80 polls, then the seven attempts still run.
  EXPECT_EQ(f.sleeps.size(), 80u + 6u);
  EXPECT_EQ(first, Result::failed(16'000'000'000));
  f.sleeps.clear();
  // The result is not checked; only the number of launches matters here. pid 500 is still running,
  // so the same app asked for by name is not started again.
  f.activate("Slow Starter");
  EXPECT_EQ(f.count("launch"), 1) << "the first copy is still starting";
  f.desktop->running.clear();  // it died: the next call may start it again
  f.activate("Slow Starter");
  EXPECT_EQ(f.count("launch"), 2);
}

// "Spreadsheet" matches neither a window nor an entry, so the call fails with zero wait, sleeps
// nothing and logs nothing.
TEST(LiveDesktopForegrounding, NothingToFindOrStartFailsWithoutWaiting) {
  LiveFixture f;
  f.desktop->entries = {{"org.example.Notes", "Notes", "notes", "", true, true}};
  EXPECT_EQ(f.activate("Spreadsheet"), Result::failed(0));
  EXPECT_TRUE(f.sleeps.empty());
  EXPECT_TRUE(f.desktop->log.empty());
}

TEST(LiveDesktopForegrounding, KestrinItselfIsNeverTheTarget) {
  LiveFixture f;  // own pid 1
  // The window belongs to pid 1, the fixture's own pid, so it is never taken even though the name
  // matches.
  f.desktop->addWindow(11, 1, "kestrin");
  EXPECT_EQ(f.activate("kestrin"), Result::failed(0));
}

// A window counts only if it is at least 40 by 40, on the normal layer, not hidden, drawn, and on
// the current desktop or on all desktops.
TEST(LiveDesktopForegrounding, OnscreenWindowQualification) {
  struct Case {
    const char* what;
    std::function<void(X11ClientWindow&)> change;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"40 by 40", [](X11ClientWindow& w) { w.width = w.height = 40; }, true},
      {"39 wide", [](X11ClientWindow& w) { w.width = 39; w.height = 40; }, false},
      {"39 high", [](X11ClientWindow& w) { w.width = 40; w.height = 39; }, false},
      {"not a normal layer", [](X11ClientWindow& w) { w.normalLayer = false; }, false},
      {"minimised", [](X11ClientWindow& w) { w.hidden = true; }, false},
      {"not drawn", [](X11ClientWindow& w) { w.viewable = false; }, false},
      {"other desktop", [](X11ClientWindow& w) { w.desktop = 1; }, false},
      {"every desktop", [](X11ClientWindow& w) { w.desktop = X11ClientWindow::allDesktops; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFixture f;
    // The change is made through the reference addWindow returns, before any other window is
    // added.
    c.change(f.desktop->addWindow(11, 100, "notes"));
    EXPECT_EQ(f.live->appHasOnscreenWindow("notes", std::nullopt), c.counts);
    // The matching helper, given current desktop 0, must agree with the live check on every case.
    EXPECT_EQ(desktop_app_matching::isOnscreenNormalWindow(f.desktop->windows[0], 0), c.counts);
  }
}

// The macOS identifier com.google.Chrome matches a window of class Google-chrome, while Firefox's
// identifier matches nothing.
TEST(LiveDesktopForegrounding, ChromeByItsMacIdentifierCountsItsWindowsByClass) {
  LiveFixture f;
  f.desktop->addWindow(11, 100, "Google-chrome");
  EXPECT_TRUE(f.live->appHasOnscreenWindow(std::nullopt, "com.google.Chrome"));
  EXPECT_FALSE(f.live->appHasOnscreenWindow(std::nullopt, "org.mozilla.firefox"));
}

// With three desktops, right from desktop 2 wraps to 0 and left from 0 wraps to 2. With a count of
// 0 nothing is sent. Only desktop numbers are set, so the log shows no key presses.
TEST(LiveDesktopForegrounding, SwitchingDesktopsWrapsAndNeverTouchesTheKeyboard) {
  LiveFixture f;
  f.desktop->current = 2;
  runVoid(f.live->switchSpace(CodexAppServerDesktopSpaceDirection::right, {}));
  EXPECT_EQ(f.desktop->current, 0u);
  runVoid(f.live->switchSpace(CodexAppServerDesktopSpaceDirection::left, {}));
  EXPECT_EQ(f.desktop->current, 2u);
  // With a count of 0 no wrap can be worked out, so no desktop is set.
  f.desktop->count = 0;  // no window manager that knows desktops: nothing is sent
  runVoid(f.live->switchSpace(CodexAppServerDesktopSpaceDirection::right, {}));
  EXPECT_EQ(f.desktop->log, (std::vector<std::string>{"desktop 0", "desktop 2"}));
}

// When no copy is running, the address goes to the entry as a launch argument. A name that matches
// no entry falls back to the default handler.
TEST(LiveDesktopForegrounding, AddressGoesToTheEntryAsAnArgument) {
  LiveFixture f;
  f.desktop->entries = {{"org.example.Browser", "Browser", "browser", "", true, true}};
  EXPECT_TRUE(runTask(f.live->openURL("https://example.com/", std::nullopt, "org.example.Browser", {})));
  // The started copy counts as ended, so the second address starts another one.
  f.desktop->running.clear();  // that copy has ended again: the next address starts one
  EXPECT_TRUE(runTask(f.live->openURL("https://example.com/x", "Browser", std::nullopt, {})));
  EXPECT_TRUE(runTask(f.live->openURL("https://example.com/y", "Unknown Thing", std::nullopt, {})));
  EXPECT_EQ(f.desktop->log, (std::vector<std::string>{"launch org.example.Browser https://example.com/",
                                                      "launch org.example.Browser https://example.com/x",
                                                      "default https://example.com/y"}));
}

// A running application gets the address in its running copy or not at all: over the session
// bus under an id it answers to, by starting its entry again when its program hands a second
// start to the running copy, and never by starting a second copy otherwise.
TEST(LiveDesktopForegrounding, AnAddressForARunningAppGoesToTheRunningCopyOrNowhere) {
  // For each case: the running copy's program, whether it owns the entry id on the bus, whether
  // openURL reports success, and the exact log expected.
  struct Case {
    const char* what;
    std::string program;
    bool ownsBusName;
    bool opened;
    std::vector<std::string> log;
  };
  // The bus is always offered the entry id first. When that fails, only chromium and soffice.bin
  // are started again with the address; a plain browser gets nothing, and openURL returns false.
  const std::vector<Case> cases = {
      {"serves Open on the bus", "browser", true, true,
       {"bus-open 100 org.example.Browser https://Example.COM/a"}},
      {"hands a second start over itself", "chromium", false, true,
       {"bus-open 100 org.example.Browser https://Example.COM/a", "launch org.example.Browser https://Example.COM/a"}},
      {"offers no way", "browser", false, false, {"bus-open 100 org.example.Browser https://Example.COM/a"}},
      {"LibreOffice hands a second start over itself", "soffice.bin", false, true,
       {"bus-open 100 org.example.Browser https://Example.COM/a", "launch org.example.Browser https://Example.COM/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFixture f;
    f.desktop->entries = {{"org.example.Browser", "Browser", "browser", "", true, true}};
    // The window's class equals the entry id, which ties running pid 100 to the Browser entry.
    f.desktop->addWindow(11, 100, "org.example.Browser");
    f.desktop->programs[100] = c.program;
    if (c.ownsBusName) f.desktop->busNames[100] = "org.example.Browser";
    EXPECT_EQ(runTask(f.live->openURL("https://Example.COM/a", "Browser", std::nullopt, {})), c.opened);
    EXPECT_EQ(f.desktop->log, c.log);
  }
}

// A running browser answers before it shows the page it took: the address is handed over once a
// window of it bears a title none had before (the new tab's), and not later than the limit; an
// application whose windows have no title is not waited for, and neither is one that is no
// browser (LibreOffice takes a second start's address too, but shows no new page for it).
TEST(LiveDesktopForegrounding, AnAddressHandedOverIsWaitedForUntilAWindowBearsANewTitle) {
  struct Case {
    const char* what;
    std::string program;
    std::string title;
    int newTitleAtPoll;  // 0: never
    std::size_t polls;
  };
  // The number of polls that fit in the hand-over limit, i.e. how many sleeps a title that never
  // changes costs.
  const std::uint64_t limit = LiveDesktopForegrounding::handOverLimitNanoseconds / LiveDesktopForegrounding::launchPollNanoseconds;
  // A title change at the third poll stops the wait after three sleeps, and an unchanged title
  // waits the full limit. An empty title is not waited for at all, so its change at poll 1 never
  // happens, and soffice.bin is not waited for either.
  const std::vector<Case> cases = {
      {"the new tab shows at the third poll", "chromium", "Old page - Browser", 3, 3},
      {"the title never changes", "firefox-esr", "Old page - Browser", 0, limit},
      {"no title to compare", "chromium", "", 1, 0},
      {"LibreOffice's office process", "soffice.bin", "Untitled 1 - LibreOffice Writer", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFixture f;
    f.desktop->entries = {{"org.example.Browser", "Browser", "browser", "", true, true}};
    f.desktop->addWindow(11, 100, "org.example.Browser");
    f.desktop->titles[11] = c.title;
    f.desktop->programs[100] = c.program;
    int polls = 0;
    f.onSleep = [&] {
      // Gives window 11 a title it has not shown before, at the poll the case names.
      if (++polls == c.newTitleAtPoll) f.desktop->titles[11] = "New page - Browser";
    };
    // openURL reports success in every case, however long it waited.
    EXPECT_TRUE(runTask(f.live->openURL("https://example.com/new", "Browser", std::nullopt, {})));
    EXPECT_EQ(f.sleeps, std::vector<std::uint64_t>(c.polls, LiveDesktopForegrounding::launchPollNanoseconds));
  }
}

// Whatever took an address waits for its page at its next snapshot: a running copy that took it,
// or the process started with it; nothing that refused it. The wait counts from the activation
// that follows, when the agent can first look.
TEST(LiveDesktopForegrounding, WhatTookAnAddressIsNotedAsWaitingForItsPage) {
  struct Case {
    const char* what;
    bool running;
    bool ownsBusName;
    std::optional<pid_t> noted;
  };
  const std::vector<Case> cases = {
      {"a running copy takes it over the bus", true, true, 100},
      {"a running copy offers no way", true, false, std::nullopt},
      {"a copy is started with it", false, false, 500},
  };
  // A store shared across the whole process, so requests left over from earlier cases or tests
  // stay in it unless settled.
  DesktopPageRequests& requests = DesktopPageRequests::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Other cases of this program opened addresses in the same processes.
    for (const pid_t pid : {100, 500}) {
      // Clears any request still pending for pid 100 or 500, so each case starts with none.
      if (const auto earlier = requests.pendingFor(pid)) requests.settle(*earlier);
    }
    LiveFixture f;
    f.desktop->entries = {{"org.example.Browser", "Browser", "browser", "", true, true}};
    if (c.running) f.desktop->addWindow(11, 100, "org.example.Browser");
    // The program is "browser", which is not started a second time, so a running copy without the
    // bus name refuses the address.
    f.desktop->programs[100] = "browser";
    if (c.ownsBusName) f.desktop->busNames[100] = "org.example.Browser";
    // Taken before the call, so the noted hand-over time can be checked to be no earlier.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(runTask(f.live->openURL("https://example.com/a", "Browser", std::nullopt, {})), c.noted.has_value());
    // The pid noted as waiting is exactly the one that took the address; nothing is noted when the
    // address was refused.
    for (const pid_t pid : {100, 500}) EXPECT_EQ(requests.pendingFor(pid).has_value(), c.noted == pid) << pid;
    if (!c.noted) continue;
    const auto noted = requests.pendingFor(*c.noted);
    ASSERT_TRUE(noted);
    const auto handed = noted->handedAt;
    EXPECT_GE(handed, before);
    // The started copy, pid 500, gets a window so that the activation can find it.
    if (!c.running) f.desktop->addWindow(12, *c.noted, "org.example.Browser");
    f.desktop->honoursActivation = true;
    // After activation the request is still pending, and its handedAt is not earlier than before,
    // so the wait counts from the activation.
    EXPECT_TRUE(f.activate("Browser").success);
    const auto request = requests.pendingFor(*c.noted);
    ASSERT_TRUE(request);
    EXPECT_GE(request->handedAt, handed);
    // Settled so that the next case and later tests find nothing pending.
    requests.settle(*request);
  }
}

// A program that stays as the windowless parent of the process that shows the windows (a launcher,
// LibreOffice's splash process): the child is the application that is activated and in front. Its
// splash screen, which takes the focus, is no sign that it has started.
TEST(LiveDesktopForegrounding, AWindowlessLauncherIsFollowedToItsChild) {
  LiveFixture f;
  f.desktop->entries = {{"org.example.Office", "Office Writer", "office", "", true, true}};
  int polls = 0;
  f.onSleep = [&] {
    ++polls;
    if (polls == 1) {
      // Process 700 is a child of the first launched pid 500. Its splash window is off the normal
      // layer yet takes the focus, and that must not count as started.
      f.desktop->parents[700] = 500;  // 500 is the launched process
      f.desktop->addWindow(69, 700, "org.example.Office").normalLayer = false;
      f.desktop->active = 69;
    } else if (polls == 3) {
      // At the third poll the splash screen goes and the main window appears.
      f.desktop->windows.clear();  // the splash screen goes, the main window shows
      // The window's class differs from the entry. Its applicationId ties it to
      // org.example.Office.
      f.desktop->addWindow(70, 700, "office-writer").applicationId = "org.example.Office";
    }
  };
  // The splash screen at the first poll does not end the wait; the main window at the third poll
  // does, with a wait of 300 ms, window 70 active and a single launch.
  EXPECT_EQ(f.activate("Office Writer"), Result::succeeded(300'000'000));
  EXPECT_EQ(f.desktop->active, 70u);
  EXPECT_TRUE(f.live->appHasOnscreenWindow("Office Writer", std::nullopt));
  EXPECT_EQ(f.count("launch"), 1);
}

// A dialog in front counts for the application whose window it belongs to: its own dialog of
// another window class, or another process's dialog transient for one of its windows (however
// deep); a window of another application in front does not.
TEST(LiveDesktopForegrounding, ADialogInFrontIsItsApplicationInFront) {
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&)> dialog;
    bool inFront;
  };
  const std::vector<Case> cases = {
      {"its own dialog of another class", [](FakeDesktop& d) { d.addWindow(12, 100, "soffice").transientFor = 11; }, true},
      {"another process's dialog over it", [](FakeDesktop& d) { d.addWindow(12, 300, "portal").transientFor = 11; }, true},
      {"a dialog over that dialog",
       [](FakeDesktop& d) {
         d.addWindow(12, 300, "portal").transientFor = 11;
         d.addWindow(13, 301, "confirm").transientFor = 12;
       },
       true},
      {"another application's window", [](FakeDesktop& d) { d.addWindow(12, 300, "other"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFixture f;
    // Activation is ignored, so the active window stays whatever the case made active.
    f.desktop->honoursActivation = false;  // the dialog keeps the focus, as a modal one does
    f.desktop->addWindow(11, 100, "writer");
    c.dialog(*f.desktop);
    // The last window added becomes active: the deepest dialog, or another application's window.
    f.desktop->active = f.desktop->windows.back().window;
    const auto result = f.activate("writer");
    EXPECT_EQ(result.success, c.inFront);
    // When the dialog counts for writer, no retry sleeps are needed; otherwise the back-off runs.
    EXPECT_EQ(f.sleeps.empty(), c.inFront);
    // With writer's own window no longer drawn, only a dialog in its chain can make it count as
    // onscreen.
    f.desktop->windows[0].viewable = false;  // only the dialog is drawn now
    EXPECT_EQ(f.live->appHasOnscreenWindow("writer", std::nullopt), c.inFront);
  }
}

TEST(DesktopAppMatching, NamesAreRanked) {
  // stackPosition orders ties: in the case of "o" the higher number comes first, as the most
  // recently raised.
  auto app = [](pid_t pid, std::vector<std::string> ids, std::vector<std::string> names, int stack) {
    DesktopRunningApp a;
    a.pid = pid;
    a.ids = std::move(ids);
    a.names = std::move(names);
    a.stackPosition = stack;
    return a;
  };
  const std::vector<DesktopRunningApp> apps = {
      app(1, {"google-chrome"}, {"Google Chrome", "google-chrome"}, 1),
      app(2, {"org.gnome.gedit"}, {"Text Editor", "gedit"}, 2),
      app(3, {}, {"go"}, 3),
      app(4, {"org.example.Go"}, {"Go Tool"}, 4),
      app(5, {}, {"Mail"}, 5),
  };
  const auto pids = [&](std::optional<std::string> name, std::optional<std::string> id = std::nullopt) {
    std::vector<pid_t> out;
    for (const auto& a : desktop_app_matching::matchRunning(apps, name, id)) out.push_back(a.pid);
    return out;
  };
  // "Go" equals pid 3's name exactly, which beats "Go Tool" and "Google Chrome", which only
  // contain it.
  EXPECT_EQ(pids("Go"), std::vector<pid_t>{3}) << "an exact name beats every name that contains it";
  EXPECT_EQ(pids("org.example.go"), std::vector<pid_t>{4}) << "the id beats everything";
  EXPECT_EQ(pids("text"), std::vector<pid_t>{2});
  EXPECT_EQ(pids("goo"), std::vector<pid_t>{1});
  // The query contains the name gedit, which is enough for pid 2 to match.
  EXPECT_EQ(pids("Gnome gedit editor"), std::vector<pid_t>{2}) << "the query contains a name";
  EXPECT_EQ(pids("Google Chrome Beta"), std::vector<pid_t>{1}) << "not the two-letter name go";
  // "o" is contained in the names of pids 1 to 4 but not in "Mail". The tie is broken by stack
  // position, highest first, giving 4, 3, 2, 1.
  EXPECT_EQ(pids("o"), (std::vector<pid_t>{4, 3, 2, 1})) << "ties go to the most recently raised";
  // pid 1 matches the id and comes first; "Mail" then adds pid 5. Each process appears once.
  EXPECT_EQ(pids("Mail", "google-chrome"), (std::vector<pid_t>{1, 5})) << "id matches first, one per process";
  EXPECT_EQ(pids(std::nullopt, "com.google.Chrome"), std::vector<pid_t>{1});
  // A name of spaces only matches nothing.
  EXPECT_TRUE(pids("   ").empty());
}

TEST(DesktopAppMatching, EntriesByIdThenRankedNamePreferringShownOnes) {
  const std::vector<DesktopEntry> entries = {
      {"org.example.HiddenGo", "Go", "go-hidden", "", false, false},
      {"org.example.Go", "Go", "go", "", false, true},
      {"google-chrome", "Google Chrome", "google-chrome-stable", "", true, true},
      {"org.gnome.gedit", "Text Editor", "gedit", "", false, true},
  };
  const auto id = [&](std::optional<std::string> name, std::optional<std::string> bundle = std::nullopt) {
    const auto e = desktop_app_matching::findEntry(entries, name, bundle);
    return e ? e->id : std::string("(none)");
  };
  // Both entries are named "Go"; org.example.Go wins over org.example.HiddenGo, which differs from
  // it in the two flags.
  EXPECT_EQ(id("go"), "org.example.Go");
  // "gedit" is neither the entry's id nor its name; it matches the program field.
  EXPECT_EQ(id("gedit"), "org.gnome.gedit") << "the program's name";
  EXPECT_EQ(id("chrome"), "google-chrome");
  // The macOS identifier for Chrome finds the google-chrome entry.
  EXPECT_EQ(id(std::nullopt, "com.google.Chrome"), "google-chrome");
  EXPECT_EQ(id("Nothing", "org.nowhere"), "(none)");
}

// ---- what the live side reads of the system (real processes and files, no display) ----

// Whether the process's environment is readable yet and holds the launched-entry variable (right
// after an exec, /proc may still answer with an empty environment).
bool environmentShowsLaunch(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
  // False when /proc cannot be opened or the variable is not there yet.
  return file.open(QIODevice::ReadOnly) && file.readAll().contains("GIO_LAUNCHED_DESKTOP_FILE=");
}

// The entry GIO started a process from is believed for that process and its child, not for
// everything further down that inherited the variables.
TEST(RunningProcess, LaunchedDesktopFileIsBelievedOnlyNearTheLaunch) {
  QProcess launched;
  launched.setProgram(QStringLiteral("sh"));
  // The shell sets the pid variable to its own pid ($$) and then execs sleep. The exec keeps the
  // pid, so the variable names the sleep process itself.
  launched.setArguments({QStringLiteral("-c"), QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec sleep 30")});
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), QStringLiteral("/usr/share/applications/org.example.Notes.desktop"));
  launched.setProcessEnvironment(env);
  launched.start();
  ASSERT_TRUE(launched.waitForStarted());
  const auto pid = static_cast<pid_t>(launched.processId());
  // Waits until the exec has happened and /proc shows the environment, so the checks below read
  // sleep's final state.
  ASSERT_TRUE(test::runUntil([&] { return RunningProcess::executableName(pid) == "sleep" && environmentShowsLaunch(pid); }));
  EXPECT_EQ(RunningProcess::launchedDesktopFile(pid), "/usr/share/applications/org.example.Notes.desktop");
  // idFromPath drops the directory and the .desktop suffix, giving org.example.Notes.
  EXPECT_EQ(GioDesktopEntries::idFromPath(RunningProcess::launchedDesktopFile(pid).value_or("")), "org.example.Notes");
  EXPECT_TRUE(RunningProcess::isRunning(pid));

  QProcess inherited;  // a process started by something that was started from a launcher
  inherited.setProgram(QStringLiteral("sleep"));
  inherited.setArguments({QStringLiteral("30")});
  // The pid variable now names pid 1, which is neither this process nor its parent, so the
  // inherited entry must not be believed.
  env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"), QStringLiteral("1"));
  inherited.setProcessEnvironment(env);
  inherited.start();
  ASSERT_TRUE(inherited.waitForStarted());
  const auto inheritedPid = static_cast<pid_t>(inherited.processId());
  ASSERT_TRUE(test::runUntil([&] { return RunningProcess::executableName(inheritedPid) == "sleep" && environmentShowsLaunch(inheritedPid); }));
  EXPECT_EQ(RunningProcess::launchedDesktopFile(static_cast<pid_t>(inherited.processId())), std::nullopt);

  launched.kill();
  launched.waitForFinished();
  inherited.kill();
  inherited.waitForFinished();
  // After kill and waitForFinished the pid no longer counts as running.
  EXPECT_FALSE(RunningProcess::isRunning(pid));
}

TEST(GioDesktopEntries, EntriesAreReadAndAnAddressIsNeverDropped) {
  QTemporaryDir data;
  ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("applications")));
  // GIO reads XDG_DATA_HOME once, at its first use in the process: this test is the only one here
  // that uses GIO.
  qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
  const auto write = [&](const char* file, const char* text) {
    QFile f(data.path() + QStringLiteral("/applications/") + QString::fromLatin1(file));
    // A failed ASSERT returns from the lambda only; the test goes on and fails when it looks the
    // entry up.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The QFile closes at the end of the lambda, which writes the text out before entries() reads
    // the folder.
    f.write(text);
  };
  write("org.example.NoAddresses.desktop",
        "[Desktop Entry]\nType=Application\nName=No Addresses\nExec=/bin/true --flag\nNoDisplay=true\n");
  write("org.example.Takes.desktop",
        "[Desktop Entry]\nType=Application\nName=Takes Addresses\nExec=/usr/bin/env true %u\nStartupWMClass=takes\n");
  const auto entries = GioDesktopEntries::entries();
  const auto find = [&](const std::string& id) -> const DesktopEntry* {
    for (const auto& e : entries) {
      if (e.id == id) return &e;
    }
    return nullptr;
  };
  const auto* none = find("org.example.NoAddresses");
  const auto* takes = find("org.example.Takes");
  ASSERT_TRUE(none && takes);
  // NoDisplay=true and an Exec line without %u clear both flags. The program is the Exec file's
  // base name, here "true".
  EXPECT_EQ(*none, (DesktopEntry{"org.example.NoAddresses", "No Addresses", "true", "", false, false}));
  // %u sets both flags, /usr/bin/env gives the program name "env", and StartupWMClass gives
  // "takes".
  EXPECT_EQ(*takes, (DesktopEntry{"org.example.Takes", "Takes Addresses", "env", "takes", true, true}));
  // An entry that takes no addresses refuses a launch with one rather than starting without it.
  const auto refused = GioDesktopEntries::launch("org.example.NoAddresses", {"https://example.com/"});
  EXPECT_FALSE(refused.launched);
  EXPECT_TRUE(refused.pids.empty()) << "nothing was started without the address";
  // An unknown id is not launched.
  EXPECT_FALSE(GioDesktopEntries::launch("org.example.Missing", {}).launched);
}

}  // namespace
}  // namespace kestrin
