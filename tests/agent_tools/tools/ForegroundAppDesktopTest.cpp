// foreground_app on the real headless desktop (openbox with three desktops): bringing a window
// over from another desktop, starting an application from its desktop entry with an address,
// handing a later address to the running copy (never starting a second one), an application
// whose dialog is in front, and never a synthetic key on the way.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <set>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "support/FixtureApp.h"
#include "support/LoopbackHttpServer.h"
#include "KeyEventWitness.h"
#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/system/RunningProcess.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FixtureApp;
using test::fixturePath;
using test::KeyEventWitness;
using test::runTask;

Task<bool> finished(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

bool run(const QString& program, const QStringList& args) { return QProcess::execute(program, args) == 0; }

// The temporary desktop entry of the recording fixture. Set up before anything asks GIO, which
// reads XDG_DATA_HOME once per process.
struct FixtureEntry {
  QTemporaryDir data;
  QString argvFile, keysFile;
  FixtureEntry() {
    QDir(data.path()).mkpath(QStringLiteral("applications"));
    argvFile = data.path() + QStringLiteral("/argv.txt");
    keysFile = data.path() + QStringLiteral("/keys.txt");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qputenv("KESTRIN_FOREGROUND_ARGV_FILE", argvFile.toLocal8Bit());
    qputenv("KESTRIN_FOREGROUND_KEYS_FILE", keysFile.toLocal8Bit());
    write(QStringLiteral("org.kestrin.ForegroundFixture"),
          QStringLiteral("Name=Kestrin Foreground Fixture\nExec=%1 --opened %u\nStartupWMClass=kestrin-foreground-fixture\n")
              .arg(fixturePath("kestrin-foreground-fixture")));
    // Started as LibreOffice starts: a windowless parent stays, a splash screen shows first, and
    // then a dialog of another window class opens over the main window and takes the focus.
    write(QStringLiteral("org.kestrin.DialogFixture"),
          QStringLiteral("Name=Kestrin Dialog Fixture\nExec=%1 --keep-launcher --dialog-class kestrin-fixture-tip --splash-ms 1500\n")
              .arg(fixturePath("kestrin-foreground-fixture")));
    // The installed browser in a profile of the test's own (root needs --no-sandbox).
    write(QStringLiteral("org.kestrin.Browser"),
          QStringLiteral("Name=Kestrin Browser\nExec=/usr/bin/chromium --no-sandbox --no-first-run --password-store=basic "
                         "--user-data-dir=%1/browser-profile %U\nStartupWMClass=chromium\n")
              .arg(data.path()));
    write(QStringLiteral("org.kestrin.OpenFixture"),
          QStringLiteral("Name=Kestrin Open Fixture\nExec=%1 %U\n").arg(fixturePath("kestrin-open-fixture")));
  }
  void write(const QString& id, const QString& keys) {
    QFile entry(data.path() + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"));
    if (entry.open(QIODevice::WriteOnly)) entry.write((QStringLiteral("[Desktop Entry]\nType=Application\n") + keys).toUtf8());
  }
};

FixtureEntry& fixtureEntry() {
  static FixtureEntry entry;
  return entry;
}

QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<std::uint32_t> windowOf(X11ActiveWindow& x11, pid_t pid) {
  for (const auto& w : x11.clientWindows()) {
    if (w.pid == pid && w.normalLayer) return w.window;
  }
  return std::nullopt;
}

int windowsOfClass(X11ActiveWindow& x11, const std::string& wmClass) {
  int count = 0;
  for (const auto& w : x11.clientWindows()) count += w.instanceName == wmClass ? 1 : 0;
  return count;
}

void stopProcess(pid_t pid) {
  kill(pid, SIGTERM);
  EXPECT_TRUE(test::runUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }));
}

// Our children that have exited and not been reaped.
int zombieChildren() {
  int zombies = 0;
  for (const auto& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool isPid = false;
    entry.toInt(&isPid);
    if (!isPid) continue;
    std::ifstream in(("/proc/" + entry + "/stat").toStdString());
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == getpid() && state == "Z") ++zombies;
  }
  return zombies;
}

CodexAppServerDynamicToolCallRequest call(nlohmann::json arguments) {
  CodexAppServerDynamicToolCallRequest request;
  request.toolNamespace = "kestrin";
  request.tool = "foreground_app";
  request.arguments = CodexAppServerJSONValue::from(arguments);
  return request;
}

TEST(ForegroundAppDesktop, BringsAWindowOverFromAnotherDesktop) {
  fixtureEntry();
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  ASSERT_EQ(x11.desktopCount(), 3u);
  KeyEventWitness keys;
  ASSERT_TRUE(keys.ready());
  // The witness sees synthetic keys: one Shift tap is counted.
  ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift")}));
  ASSERT_TRUE(test::runUntil([&] { return keys.drain() > 0; }));

  FixtureApp qt(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(qt.waitForLine(QStringLiteral("ready")));
  const auto qtPid = static_cast<pid_t>(qt.pid());
  ASSERT_TRUE(test::runUntil([&] { return windowOf(x11, qtPid).has_value(); }));
  const auto window = *windowOf(x11, qtPid);
  FixtureApp other(fixturePath("kestrin-foreground-fixture"));
  ASSERT_TRUE(test::runUntil([&] { return windowOf(x11, static_cast<pid_t>(other.pid())).has_value(); }));

  // The Qt window goes to the third desktop; the user stays on the first, in the other window.
  ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop_for_window"), QString::number(window),
                                              QStringLiteral("2")}));
  ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")}));
  x11.bringToFront(*windowOf(x11, static_cast<pid_t>(other.pid())));
  ASSERT_TRUE(test::runUntil([&] {
    const auto active = x11.activeWindow();
    return x11.currentDesktop() == 0u && active && x11.windowPid(*active) == static_cast<pid_t>(other.pid());
  }));
  keys.drain();

  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  const auto result = runTask(tool.handle(call({{"appName", "kestrin-qt-fixture"}}), {}));
  EXPECT_TRUE(result.success);
  ASSERT_EQ(result.contentItems.size(), 1u);
  EXPECT_EQ(result.contentItems[0].value, "kestrin-qt-fixture is frontmost and onscreen in the current macOS Space.");
  EXPECT_EQ(x11.currentDesktop(), 2u);
  const auto active = x11.activeWindow();
  ASSERT_TRUE(active);
  EXPECT_EQ(x11.windowPid(*active), qtPid);
  EXPECT_EQ(keys.drain(), 0) << "no key event was generated";
  EXPECT_TRUE(readLines(fixtureEntry().keysFile).isEmpty());
  QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                              qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/foreground-brought-over.png")});

  // Switching right from the last desktop wraps to the first, again without keys.
  EXPECT_TRUE(runTask(finished(live.switchSpace(CodexAppServerDesktopSpaceDirection::right, {}))));
  EXPECT_TRUE(test::runUntil([&] { return x11.currentDesktop() == 0u; }));
  EXPECT_EQ(keys.drain(), 0);
}

TEST(ForegroundAppDesktop, StartsAnAppFromItsEntryWithTheAddress) {
  auto& entry = fixtureEntry();
  QFile::remove(entry.argvFile);
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  KeyEventWitness keys;
  ASSERT_TRUE(keys.ready());

  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  const auto result = runTask(tool.handle(call({{"appName", "Kestrin Foreground Fixture"},
                                                {"url", "https://example.com/path?q=a%20b&x=1"}}),
                                           {}));
  EXPECT_TRUE(result.success) << result.contentItems[0].value;
  EXPECT_EQ(result.contentItems[0].value, "Kestrin Foreground Fixture is frontmost and onscreen in the current macOS Space.");
  const auto lines = readLines(entry.argvFile);
  ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("--opened"));
  EXPECT_EQ(lines[3], QStringLiteral("https://example.com/path?q=a%20b&x=1"));
  const pid_t pid = lines[0].mid(4).toInt();
  ASSERT_GT(pid, 0);
  const auto active = x11.activeWindow();
  ASSERT_TRUE(active);
  EXPECT_EQ(x11.windowPid(*active), pid);

  // Asked again with another address: this application takes none while it runs, and a second
  // copy is never the answer. Asked again without one, the running copy is activated.
  const auto refused = runTask(tool.handle(
      call({{"bundleIdentifier", "org.kestrin.ForegroundFixture"}, {"url", "https://example.com/second"}}), {}));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.contentItems[0].value, "Could not open https://example.com/second in org.kestrin.ForegroundFixture.");
  const auto again = runTask(tool.handle(call({{"bundleIdentifier", "org.kestrin.ForegroundFixture"}}), {}));
  EXPECT_TRUE(again.success) << again.contentItems[0].value;
  EXPECT_EQ(readLines(entry.argvFile).size(), 4);
  EXPECT_EQ(windowsOfClass(x11, "kestrin-foreground-fixture"), 1);

  QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                              qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/foreground-launched.png")});
  EXPECT_EQ(keys.drain(), 0) << "no key event was generated";
  EXPECT_TRUE(readLines(entry.keysFile).isEmpty());
  // The application is nobody's zombie and not our child; we stop it ourselves.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  EXPECT_NE(parent, getpid());
  EXPECT_EQ(getsid(pid), pid) << "it runs in a session of its own";
  EXPECT_EQ(zombieChildren(), 0);
  kill(pid, SIGTERM);
  EXPECT_TRUE(test::runUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }));
}

// A GApplication keeps one copy: a later address goes to it over the session bus, exactly as
// the agent wrote it, and no second process starts.
TEST(ForegroundAppDesktop, ALaterAddressGoesToTheRunningCopy) {
  auto& entry = fixtureEntry();
  QFile::remove(entry.argvFile);
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  const auto first = runTask(tool.handle(call({{"appName", "Kestrin Open Fixture"}, {"url", "https://example.com/first"}}), {}));
  EXPECT_TRUE(first.success) << first.contentItems[0].value;
  ASSERT_TRUE(test::runUntil([&] { return readLines(entry.argvFile).size() == 1; }));
  const QStringList opened = readLines(entry.argvFile).first().split(QLatin1Char(' '));
  ASSERT_EQ(opened.size(), 3);
  EXPECT_EQ(opened[2], QStringLiteral("https://example.com/first"));
  const pid_t pid = opened[1].toInt();

  const auto second = runTask(tool.handle(
      call({{"bundleIdentifier", "org.kestrin.OpenFixture"}, {"url", "https://example.com/Second?b=C%2F"}}), {}));
  EXPECT_TRUE(second.success) << second.contentItems[0].value;
  EXPECT_EQ(second.contentItems[0].value, "org.kestrin.OpenFixture is frontmost and onscreen in the current macOS Space.");
  ASSERT_TRUE(test::runUntil([&] { return readLines(entry.argvFile).size() == 2; }));
  EXPECT_EQ(readLines(entry.argvFile)[1], QStringLiteral("opened %1 https://example.com/Second?b=C%2F").arg(pid));
  EXPECT_EQ(windowsOfClass(x11, "kestrin-open-fixture"), 1);
  const auto active = x11.activeWindow();
  ASSERT_TRUE(active);
  EXPECT_EQ(x11.windowPid(*active), pid);
  stopProcess(pid);
}

// Started from its entry through a launcher that stays, the application shows a splash screen
// first and then opens a dialog of another window class that takes the focus: the splash screen
// is no sign that it has started, the dialog in front is the application in front, and its main
// window is its on-screen window.
TEST(ForegroundAppDesktop, AnAppWhoseDialogIsInFrontIsInFront) {
  auto& entry = fixtureEntry();
  QFile::remove(entry.argvFile);
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  const auto result = runTask(tool.handle(call({{"appName", "Kestrin Dialog Fixture"}}), {}), std::chrono::seconds(60));
  EXPECT_TRUE(result.success) << result.contentItems[0].value;
  EXPECT_EQ(result.contentItems[0].value, "Kestrin Dialog Fixture is frontmost and onscreen in the current macOS Space.");
  const auto lines = readLines(entry.argvFile);
  ASSERT_FALSE(lines.isEmpty());
  const pid_t pid = lines[0].mid(4).toInt();
  ASSERT_GT(pid, 0);
  const auto active = x11.activeWindow();
  ASSERT_TRUE(active);
  EXPECT_EQ(x11.windowPid(*active), pid);
  std::string activeClass;
  for (const auto& w : x11.clientWindows()) {
    if (w.window == *active) activeClass = w.instanceName;
  }
  EXPECT_EQ(activeClass, "kestrin-fixture-tip") << "the dialog keeps the focus";
  QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                              qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/foreground-dialog.png")});
  stopProcess(pid);
}

// A browser keeps one copy per profile: started again with an address, it hands the address to
// the running copy and exits. A later address reaches that copy, and no second browser runs.
TEST(ForegroundAppDesktop, ABrowserTakesALaterAddressInItsRunningCopy) {
  fixtureEntry();
  test::LoopbackHttpServer server;
  server.setResponse(200, "<html><head><title>Kestrin page</title></head><body>page</body></html>", "text/html");
  const auto requested = [&](const QByteArray& path) {
    return std::any_of(server.requests().begin(), server.requests().end(),
                       [&](const test::RecordedRequest& r) { return r.path == path; });
  };
  const auto browsers = [] {
    X11ActiveWindow x11;
    std::set<pid_t> pids;
    for (const auto& w : x11.clientWindows()) {
      if (w.className == "Chromium" && w.normalLayer && w.pid) pids.insert(*w.pid);
    }
    return pids;
  };
  ASSERT_TRUE(browsers().empty()) << "a browser runs already";
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  const std::string base = server.baseURL().toString().toStdString();
  const auto first = runTask(tool.handle(call({{"bundleIdentifier", "org.kestrin.Browser"}, {"url", base + "/first"}}), {}),
                             std::chrono::seconds(120));
  EXPECT_TRUE(first.success) << first.contentItems[0].value;
  EXPECT_TRUE(test::runUntil([&] { return requested("/first"); }, std::chrono::seconds(60)));
  const auto running = browsers();
  ASSERT_EQ(running.size(), 1u);

  const auto second = runTask(tool.handle(call({{"appName", "Kestrin Browser"}, {"url", base + "/Second?b=C"}}), {}),
                              std::chrono::seconds(120));
  EXPECT_TRUE(second.success) << second.contentItems[0].value;
  EXPECT_TRUE(test::runUntil([&] { return requested("/Second?b=C"); }, std::chrono::seconds(60)));
  EXPECT_EQ(browsers(), running) << "no second browser";
  stopProcess(*running.begin());
}

// The real application behind the fixture above: LibreOffice Writer started from its desktop
// entry, through its launcher script and the splash process that stays as its parent.
TEST(ForegroundAppDesktop, LibreOfficeWriterStartedFromItsEntryIsInFront) {
  fixtureEntry();
  // A throw-away profile, so no crash recovery or settings of an earlier run show first.
  QTemporaryDir home;
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("SAL_USE_VCLPLUGIN", "gtk3");
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  ASSERT_EQ(windowsOfClass(x11, "libreoffice"), 0) << "Writer runs already";
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  const auto result = runTask(tool.handle(call({{"appName", "LibreOffice Writer"}}), {}), std::chrono::seconds(120));
  // Writer may take longer to show its window than the launch wait (8 s) on a busy machine: then
  // the window is found after the first desktop switch, and that is a success too.
  EXPECT_TRUE(result.success) << result.contentItems[0].value;
  EXPECT_TRUE(QString::fromStdString(result.contentItems[0].value)
                  .startsWith(QStringLiteral("LibreOffice Writer is frontmost and onscreen")))
      << result.contentItems[0].value;
  // In front is LibreOffice's office process (not its splash process); its Writer window may
  // still be on its way then.
  const auto active = x11.activeWindow();
  ASSERT_TRUE(active);
  const auto writer = x11.windowPid(*active);
  ASSERT_TRUE(writer);
  EXPECT_EQ(RunningProcess::executableName(*writer), "soffice.bin");
  EXPECT_TRUE(test::runUntil(
      [&] {
        for (const auto& w : x11.clientWindows()) {
          if (w.className == "libreoffice-writer" && w.pid == writer && w.viewable) return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                              qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/foreground-writer.png")});
  stopProcess(*writer);
  qputenv("HOME", realHome);
  qunsetenv("SAL_USE_VCLPLUGIN");
}

}  // namespace
}  // namespace kestrin
