// Which application dictation targets, over a scripted desktop: the active window's process and
// the desktop-entry id it answers to (the window's own id, an entry matched by window class or
// program, the first id of a known kind when it has several), the window class when no entry
// fits, and the topmost other window while one of our own is active.

#include <gtest/gtest.h>

#include <map>

#include "voice/dictation/DictationFrontmostApp.h"

namespace kestrin {
namespace {

// Handed to DictationFrontmostApp as its own process; the cases expect windows with this pid to be
// passed over when a target is picked.
constexpr pid_t ownPid = 42;

// A desktop whose windows, active window, entries and programs are plain fields that each case
// fills in; moving between desktops, raising and launching all fail or return nothing.
class ScriptedDesktop final : public DesktopForegroundPlatform {
 public:
  std::vector<X11ClientWindow> windows;
  std::optional<std::uint32_t> active;
  std::vector<DesktopEntry> entries;
  std::map<pid_t, std::string> programs;

  std::vector<X11ClientWindow> clientWindows() override { return windows; }
  std::optional<std::uint32_t> activeWindow() override { return active; }
  // One desktop, numbered 0, that can't be changed, matching the desktop 0 that addWindow gives
  // every window.
  std::optional<std::uint32_t> currentDesktop() override { return 0; }
  std::uint32_t desktopCount() override { return 1; }
  bool setCurrentDesktop(std::uint32_t) override { return false; }
  bool bringToFront(std::uint32_t) override { return false; }
  std::vector<DesktopEntry> desktopEntries() override { return entries; }
  GioDesktopEntries::Launch launch(const std::string&, const std::vector<std::string>&) override { return {}; }
  GioDesktopEntries::Launch openWithDefaultHandler(const std::string&) override { return {}; }
  // Every process counts as running, so no case loses a window because its process looks gone.
  bool isRunning(pid_t) override { return true; }
  // The count check keeps operator[] from inserting an empty program for an unknown pid; an
  // unknown pid gives an empty name.
  std::string executableName(pid_t pid) override { return programs.count(pid) ? programs[pid] : std::string(); }
  // No process reports the entry it was launched from, so an entry can only be found through the
  // window's id, its class or its program.
  std::optional<std::string> launchedEntryId(pid_t) override { return std::nullopt; }

  // Instance and class name are both set to wmClass, and each window is viewable, 800 by 600 and
  // on desktop 0; the cases treat a window added later as higher in the stack.
  void addWindow(std::uint32_t id, pid_t pid, std::string wmClass, std::string applicationId = {}) {
    X11ClientWindow w;
    w.window = id;
    w.pid = pid;
    w.instanceName = wmClass;
    w.className = wmClass;
    w.applicationId = std::move(applicationId);
    w.desktop = 0;
    w.viewable = true;
    w.width = 800;
    w.height = 600;
    windows.push_back(w);
  }
};

// An entry made without wmClass has an empty StartupWMClass, so it can't be matched by window
// class.
DesktopEntry entry(std::string id, std::string name, std::string executable, std::string wmClass = {}) {
  DesktopEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.executable = std::move(executable);
  e.startupWMClass = std::move(wmClass);
  return e;
}

// Left at its defaults, with no pid, id or name and an unknown category, this is what readFrom
// returns when read finds no application.
struct Expected {
  std::optional<qint64> pid;
  std::optional<QString> id;
  std::optional<QString> name;
  DictationAppCategory category = DictationAppCategory::unknown;
};

// DictationFrontmostApp takes ownership of the scripted desktop, so each call needs a fresh one.
Expected readFrom(std::unique_ptr<ScriptedDesktop> desktop) {
  DictationFrontmostApp frontmost(std::move(desktop), ownPid);
  const auto read = frontmost.read();
  if (!read) return {};
  return {read->processID, read->context.bundleIdentifier, read->context.localizedName, read->context.category()};
}

TEST(DictationFrontmostAppTest, TheActiveWindowsApplication) {
  const std::vector<DesktopEntry> installed{
      entry("org.gnome.Terminal", "Terminal", "gnome-terminal-server"),
      entry("code", "Visual Studio Code", "code", "Code"),
      entry("org.mozilla.Thunderbird", "Thunderbird", "thunderbird", "thunderbird"),
      entry("firefox-esr", "Firefox ESR", "firefox-esr"),
  };
  struct Case {
    const char* what;
    std::function<void(ScriptedDesktop&)> script;
    Expected expected;
  };
  const std::vector<Case> cases{
      {"the window names its own id",
       [](ScriptedDesktop& d) {
         // The window's application id equals an installed entry's id, so that entry gives the
         // name "Terminal".
         d.addWindow(1, 100, "gnome-terminal-server", "org.gnome.Terminal");
         d.active = 1;
       },
       {100, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"), DictationAppCategory::codeEditorOrTerminal}},
      {"an entry found by its window class",
       [](ScriptedDesktop& d) {
         d.addWindow(1, 100, "firefox-esr");
         // Window 1 is not active and plays no part; class "Code" equals the StartupWMClass of the
         // entry with id "code".
         d.addWindow(2, 200, "Code");
         d.active = 2;
       },
       {200, QStringLiteral("code"), QStringLiteral("Visual Studio Code"), DictationAppCategory::codeEditorOrTerminal}},
      {"an entry found by its program",
       [](ScriptedDesktop& d) {
         // The class "Mail" fits no entry, but pid 300's program "thunderbird" is the Thunderbird
         // entry's executable.
         d.addWindow(1, 300, "Mail");
         d.programs[300] = "thunderbird";
         d.active = 1;
       },
       {300, QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("Thunderbird"), DictationAppCategory::email}},
      {"no entry: the window class",
       [](ScriptedDesktop& d) {
         // No entry fits kitty, so the class serves as both id and name, and still maps to
         // codeEditorOrTerminal.
         d.addWindow(1, 400, "kitty");
         d.active = 1;
       },
       {400, QStringLiteral("kitty"), QStringLiteral("kitty"), DictationAppCategory::codeEditorOrTerminal}},
      {"an app of no known kind",
       [](ScriptedDesktop& d) {
         // The entry is found and names the app "Firefox ESR", but its id falls in no known
         // category.
         d.addWindow(1, 500, "firefox-esr");
         d.active = 1;
       },
       {500, QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR"), DictationAppCategory::unknown}},
      {"our own window is active: the topmost other one",
       [](ScriptedDesktop& d) {
         d.addWindow(1, 100, "gnome-terminal-server", "org.gnome.Terminal");
         d.addWindow(2, 200, "Code");
         // Our own window is active, so window 2, the last other window added, is picked over
         // window 1.
         d.addWindow(3, ownPid, "kestrin");
         d.active = 3;
       },
       {200, QStringLiteral("code"), QStringLiteral("Visual Studio Code"), DictationAppCategory::codeEditorOrTerminal}},
      {"no active window: the topmost visible one",
       [](ScriptedDesktop& d) {
         d.addWindow(1, 100, "gnome-terminal-server", "org.gnome.Terminal");
         d.addWindow(2, 200, "Code");
         // With no active window and window 2 hidden, window 1 is the only visible candidate.
         d.windows.back().hidden = true;
       },
       {100, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"), DictationAppCategory::codeEditorOrTerminal}},
      {"only our own windows", [](ScriptedDesktop& d) {
         d.addWindow(3, ownPid, "kestrin");
         d.active = 3;
       },
       {}},
      {"no windows", [](ScriptedDesktop&) {}, {}},
  };
  for (const auto& c : cases) {
    // A fresh desktop per case keeps one script's windows from leaking into the next.
    auto desktop = std::make_unique<ScriptedDesktop>();
    desktop->entries = installed;
    c.script(*desktop);
    const Expected got = readFrom(std::move(desktop));
    EXPECT_EQ(got.pid, c.expected.pid) << c.what;
    EXPECT_EQ(got.id, c.expected.id) << c.what;
    EXPECT_EQ(got.name, c.expected.name) << c.what;
    EXPECT_EQ(got.category, c.expected.category) << c.what;
  }
}

TEST(DictationFrontmostAppTest, AKnownKindWinsAmongSeveralIds) {
  // The window calls itself one thing, the entry matched by its class another: the id that names
  // a known kind of app is the one dictation uses.
  auto desktop = std::make_unique<ScriptedDesktop>();
  desktop->entries = {entry("com.slack.Slack", "Slack", "slack", "Slack")};
  // The window's own id names no known kind while the entry matched by class "Slack" names chat,
  // so that entry's id wins.
  desktop->addWindow(1, 100, "Slack", "com.example.SlackWrapper");
  desktop->active = 1;
  const Expected got = readFrom(std::move(desktop));
  EXPECT_EQ(got.id, QStringLiteral("com.slack.Slack"));
  EXPECT_EQ(got.category, DictationAppCategory::chat);
}

TEST(DictationFrontmostAppTest, AnyProcessByItsId) {
  auto desktop = std::make_unique<ScriptedDesktop>();
  desktop->entries = {entry("org.gnome.Terminal", "Terminal", "gnome-terminal-server")};
  desktop->addWindow(1, 100, "gnome-terminal-server", "org.gnome.Terminal");
  desktop->addWindow(2, 200, "Code");
  desktop->addWindow(3, ownPid, "kestrin");
  desktop->active = 2;
  DictationFrontmostApp apps(std::move(desktop), ownPid);
  // contextOf looks up any process by pid, not only the active one; window 2 is active here, yet
  // pid 100 resolves.
  const auto terminal = apps.contextOf(100);
  ASSERT_TRUE(terminal.has_value());
  EXPECT_TRUE(terminal->isTerminal());
  EXPECT_EQ(terminal->localizedName, QStringLiteral("Terminal"));
  const auto code = apps.contextOf(200);
  ASSERT_TRUE(code.has_value());
  // Pid 200 resolves to its class "Code", not "code": this desktop's only entry is the terminal,
  // so no entry fits.
  EXPECT_EQ(code->bundleIdentifier, QStringLiteral("Code"));
  EXPECT_FALSE(code->isTerminal());
  // Our own pid, a pid with no window and pid 0 all give no context.
  EXPECT_FALSE(apps.contextOf(ownPid).has_value());
  EXPECT_FALSE(apps.contextOf(999).has_value());
  EXPECT_FALSE(apps.contextOf(0).has_value());
}

}  // namespace
}  // namespace kestrin
