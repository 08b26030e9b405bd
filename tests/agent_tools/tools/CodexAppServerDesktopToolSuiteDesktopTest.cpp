// The desktop tool suite driving a real GTK application through the accessibility executor, in
// the headless session: tool calls as the agent makes them, answers as the agent reads them.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <dbus/dbus.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "platform/accessibility/AtspiBus.h"
#include "platform/accessibility/AtspiRegistry.h"
#include "platform/display/X11ActiveWindow.h"
#include "support/AgentText.h"
#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FixtureApp;
using test::fixturePath;
using Result = CodexAppServerDynamicToolCallResult;

class DesktopToolSuiteDesktopTest : public ::testing::Test {
 protected:
  std::shared_ptr<AXDesktopActionExecutor> executor =
      std::make_shared<AXDesktopActionExecutor>(test::sharedService(), [] { return true; });

  Result call(const char* tool, const nlohmann::json& arguments) {
    CodexAppServerDynamicToolCallRequest request;
    request.toolNamespace = "kestrin";
    request.tool = tool;
    request.arguments = CodexAppServerJSONValue::from(arguments);
    return test::runTask(CodexAppServerDesktopToolSuite::handle(request, executor, {}));
  }
  static std::string textOf(const Result& result) {
    return result.contentItems.size() == 1 ? result.contentItems[0].value : std::string("(not one item)");
  }

  // The application registers with the accessibility bus a moment after it shows its window.
  std::string snapshotShowing(const char* app, const char* needle) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const Result r = call("desktop_snapshot", {{"app", app}});
      if (r.success && textOf(r).find(needle) != std::string::npos) return textOf(r);
      test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no snapshot of " << app << " shows " << needle;
    return {};
  }
  static std::string idOf(const std::string& text, const char* needle) {
    for (const QString& line : QString::fromStdString(text).split(u'\n')) {
      if (line.startsWith(QStringLiteral("[focused]")) || !line.contains(QString::fromUtf8(needle))) continue;
      return QRegularExpression(QStringLiteral("\\[(e\\d+)\\]")).match(line).captured(1).toStdString();
    }
    ADD_FAILURE() << "no line with " << needle;
    return {};
  }
};

TEST_F(DesktopToolSuiteDesktopTest, SnapshotPressAndTypeInAGtkApplication) {
  FixtureApp app(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  // The name is trimmed before the executor looks for the application.
  const std::string text = snapshotShowing(" \tgtk-fixture\n", "AXButton \"Share\"");
  EXPECT_TRUE(QString::fromStdString(text).startsWith(QStringLiteral("[focused] [e"))) << text;

  const std::string share = idOf(text, "AXButton \"Share\"");
  EXPECT_EQ(call("desktop_action", {{"elementId", " " + share + " "}, {"action", "press"}}), Result(true, "ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 1")));

  const QString greeting = QStringLiteral("Gr\u00fc\u00dfe \u2713");
  EXPECT_EQ(call("set_text", {{"elementId", idOf(text, "\"Name field\"")}, {"text", greeting.toStdString()}}),
            Result(true, "ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("entry: ") + greeting)) << app.lines().join(u'|').toStdString();
  EXPECT_EQ(call("set_text", {{"elementId", "focused"}, {"text", "!"}, {"mode", "insert"}}), Result(true, "ok"));
  // The caret is at one end of the text just written.
  EXPECT_TRUE(test::runUntil(
      [&] {
        return app.lines().contains(QStringLiteral("entry: ") + greeting + u'!') ||
               app.lines().contains(QStringLiteral("entry: !") + greeting);
      },
      std::chrono::seconds(10)))
      << app.lines().join(u'|').toStdString();

  // What the agent reads when it gets things wrong.
  EXPECT_EQ(call("desktop_action", {{"elementId", "e999"}, {"action", "press"}}),
            Result(false, "Unknown or stale elementId 'e999'. Call kestrin.desktop_snapshot again before acting."));
  EXPECT_EQ(call("desktop_action", {{"elementId", share}, {"action", "Press"}}),
            Result(false, "desktop_action action must be one of: press, focus, raise, open, select, showMenu."));
  EXPECT_EQ(call("desktop_snapshot", {{"app", "no-such-application-here"}}),
            Result(false, "Could not find a running app named 'no-such-application-here'."));
  // Nothing else was pressed on the way.
  EXPECT_FALSE(app.lines().contains(QStringLiteral("share clicked 2")));
}

// The process of the topmost managed window whose class (either part) is wmClass.
std::optional<pid_t> processOfWindow(X11ActiveWindow& x11, const std::string& wmClass) {
  const auto windows = x11.clientWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->instanceName == wmClass || it->className == wmClass) return it->pid;
  }
  return std::nullopt;
}

void stopProcess(pid_t pid) {
  kill(pid, SIGTERM);
  EXPECT_TRUE(test::runUntil([&] { return !QDir(QStringLiteral("/proc/%1").arg(pid)).exists(); },
                             std::chrono::seconds(20)));
}

// The agent's first two steps: foreground_app starts gnome-calculator (GTK 4) from its desktop
// entry, and the very next snapshot, without a name or by the app's name, already shows its keys.
// GTK 4 joins the accessibility bus a moment after its window maps, after foreground_app answered.
TEST_F(DesktopToolSuiteDesktopTest, TheSnapshotRightAfterForegroundAppShowsTheStartedApplication) {
  // A throw-away home, so no settings of an earlier run change what the calculator shows.
  QTemporaryDir home;
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("GSETTINGS_BACKEND", "memory");
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool foreground(live.environment(), 8);
  const std::optional<std::string> names[] = {std::nullopt, std::string("Calculator")};
  for (const auto& name : names) {
    SCOPED_TRACE(name.value_or("the frontmost application"));
    ASSERT_FALSE(processOfWindow(x11, "gnome-calculator")) << "the calculator runs already";
    CodexAppServerDynamicToolCallRequest request;
    request.toolNamespace = "kestrin";
    request.tool = "foreground_app";
    request.arguments = CodexAppServerJSONValue::from(nlohmann::json{{"appName", "Calculator"}});
    const Result started = test::runTask(foreground.handle(request, {}), std::chrono::seconds(60));
    ASSERT_TRUE(started.success) << textOf(started);
    const Result snapshot = call("desktop_snapshot", name ? nlohmann::json{{"app", *name}} : nlohmann::json::object());
    EXPECT_TRUE(snapshot.success) << textOf(snapshot);
    const QString text = QString::fromStdString(textOf(snapshot));
    for (const char* key : {"7", "5", "\\+", "="}) {
      EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("AXButton \"%1( %1)?\"").arg(QLatin1String(key)))))
          << "no key " << key << " in\n" << text.toStdString();
    }
    const auto pid = processOfWindow(x11, "gnome-calculator");
    ASSERT_TRUE(pid);
    stopProcess(*pid);
  }
  qputenv("HOME", realHome);
  qunsetenv("GSETTINGS_BACKEND");
}

// A window whose program has no accessibility at all (an X toolkit that never joins the bus) is
// still an application: it does not answer, so its snapshot is an empty tree, by no name (it is
// frontmost), by its window class and by its program's name. It is waited for once.
TEST_F(DesktopToolSuiteDesktopTest, AWindowWithoutAccessibilityIsAnAppThatDoesNotAnswer) {
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  FixtureApp silent(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("kestrin-silent"),
                                                 QStringLiteral("No accessibility here")});
  ASSERT_TRUE(test::runUntil([&] { return processOfWindow(x11, "kestrin-silent").has_value(); }));
  for (const auto& w : x11.clientWindows()) {
    if (w.instanceName == "kestrin-silent") x11.bringToFront(w.window);
  }
  ASSERT_TRUE(test::runUntil([&] {
    const auto active = x11.activeWindow();
    return active && x11.windowPid(*active) == static_cast<pid_t>(silent.pid());
  }));
  for (const nlohmann::json& arguments : {nlohmann::json::object(), nlohmann::json{{"app", "kestrin-silent"}},
                                          nlohmann::json{{"app", "xmessage"}}}) {
    SCOPED_TRACE(arguments.dump());
    const Result snapshot = call("desktop_snapshot", arguments);
    EXPECT_TRUE(snapshot.success) << textOf(snapshot);
    EXPECT_EQ(textOf(snapshot), "");
  }
  const Result unknown = call("desktop_snapshot", {{"app", "no-such-application-here"}});
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(textOf(unknown), "Could not find a running app named 'no-such-application-here'.");
}

// True once the process's application is on the accessibility bus, as its registry lists it; asked
// over a connection of the test's own, so Kestrin's service hears nothing of the application.
bool onAccessibilityBus(pid_t pid) {
  const std::string address = atspi_bus::accessibilityBusAddress();
  if (address.empty()) return false;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &err);
  dbus_error_free(&err);
  if (!connection) return false;
  dbus_error_init(&err);
  bool found = false;
  if (dbus_bus_register(connection, &err)) {
    for (const auto& app : AtspiRegistry::applications(connection, 2000)) {
      found = found || AtspiRegistry::processOf(connection, app.bus, 2000) == pid;
    }
  }
  dbus_error_free(&err);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return found;
}

// An application that hangs (SIGSTOP) before Kestrin ever read it cannot tell its name on the bus,
// yet its window's class and its program still say which application it is: it is an application
// that does not answer, whose snapshot is an empty tree. A name that neither its window nor its
// program holds still finds nothing. Once it runs again (SIGCONT) it is read as ever.
TEST_F(DesktopToolSuiteDesktopTest, AHungApplicationNeverReadIsAnAppThatDoesNotAnswer) {
  // A throw-away home, so no settings or open files of an earlier run change what gedit shows.
  QTemporaryDir home;
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("GSETTINGS_BACKEND", "memory");
  struct Case {
    const char* label;
    QString program;
    QStringList arguments;
    const char* name;   // as the agent asks for it
    const char* shown;  // in its snapshot once it answers again
  };
  const Case cases[] = {
      {"gedit (GTK 3)", QStringLiteral("gedit"), {QStringLiteral("--new-window")}, "gedit", "AXTextArea"},
      {"Qt fixture", fixturePath("kestrin-qt-fixture"), {}, "kestrin-qt-fixture", "AXButton \"Share\""},
      {"GTK 4 fixture", fixturePath("kestrin-gtk4-fixture"), {}, "gtk4-fixture", "AXButton \"Share\""},
  };
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureApp app(c.program, c.arguments);
    const auto pid = static_cast<pid_t>(app.pid());
    ASSERT_GT(pid, 0) << c.program.toStdString() << " did not start";
    // Its window shows and its application is on the bus; Kestrin has not read it.
    ASSERT_TRUE(test::runUntil(
        [&] {
          for (const auto& w : x11.clientWindows()) {
            if (w.pid == pid && w.viewable) return true;
          }
          return false;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(test::runUntil([&] { return onAccessibilityBus(pid); }, std::chrono::seconds(60)));

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Result hung = call("desktop_snapshot", {{"app", test::agentText(QString::fromUtf8(c.name)).toStdString()}});
    EXPECT_TRUE(hung.success) << textOf(hung);
    EXPECT_EQ(textOf(hung), "");
    EXPECT_EQ(call("desktop_snapshot", {{"app", "no-such-application-here"}}),
              Result(false, "Could not find a running app named 'no-such-application-here'."));

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    snapshotShowing(c.name, c.shown);
  }
  {
    // A window class that is not the application's name: never read, the hung application is
    // found by it; once it told its name, which does not hold the window class, it is not, hung or
    // not.
    SCOPED_TRACE("Qt fixture with a window class of its own");
    qputenv("RESOURCE_NAME", "kestrin-renamed-window");
    FixtureApp app(fixturePath("kestrin-qt-fixture"));
    qunsetenv("RESOURCE_NAME");
    const auto pid = static_cast<pid_t>(app.pid());
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
    ASSERT_TRUE(test::runUntil(
        [&] {
          for (const auto& w : x11.clientWindows()) {
            if (w.pid == pid && w.instanceName == "kestrin-renamed-window") return true;
          }
          return false;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(test::runUntil([&] { return onAccessibilityBus(pid); }, std::chrono::seconds(60)));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Result byWindow = call("desktop_snapshot", {{"app", "kestrin-renamed-window"}});
    EXPECT_EQ(byWindow, Result(true, "")) << textOf(byWindow);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    snapshotShowing("kestrin-qt-fixture", "AXButton \"Share\"");
    const Result notFound(false, "Could not find a running app named 'kestrin-renamed-window'.");
    const Result answering = call("desktop_snapshot", {{"app", "kestrin-renamed-window"}});
    EXPECT_EQ(answering, notFound) << textOf(answering);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Result hung = call("desktop_snapshot", {{"app", "kestrin-renamed-window"}});
    EXPECT_EQ(hung, notFound) << textOf(hung);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
  }
  qputenv("HOME", realHome);
  qunsetenv("GSETTINGS_BACKEND");
}

// Two applications match the name, the topmost window's hung: the one that answers to the name
// goes first, as it does whenever an application on the bus holds the name.
TEST_F(DesktopToolSuiteDesktopTest, AnApplicationThatAnswersToTheNameGoesBeforeAHungOne) {
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  FixtureApp answering(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(answering.waitForLine(QStringLiteral("ready")));
  FixtureApp hung(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(hung.waitForLine(QStringLiteral("ready")));
  const auto pid = static_cast<pid_t>(hung.pid());
  ASSERT_TRUE(test::runUntil([&] { return onAccessibilityBus(pid); }, std::chrono::seconds(60)));
  for (const auto& w : x11.clientWindows()) {
    if (w.pid == pid) x11.bringToFront(w.window);
  }
  ASSERT_TRUE(test::runUntil([&] {
    const auto windows = x11.clientWindows();
    return !windows.empty() && windows.back().pid == pid;
  }));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const Result snapshot = call("desktop_snapshot", {{"app", "kestrin-qt-fixture"}});
  EXPECT_TRUE(snapshot.success) << textOf(snapshot);
  EXPECT_NE(textOf(snapshot).find("AXButton \"Share\""), std::string::npos) << textOf(snapshot);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
}

}  // namespace
}  // namespace kestrin
