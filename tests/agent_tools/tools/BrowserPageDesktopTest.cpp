// The agent opens a web page with foreground_app in a browser started as a person starts it (its
// desktop entry, no accessibility switches), and its very next snapshot lists the page's form, with
// its names also when they come while the page still loads. A page that keeps loading, and an empty
// one with or without a title, are not waited for once they are there. A browser started from a
// shell shows its page in the first snapshot Kestrin takes of it, and in the first one a Kestrin
// started while it runs takes; a page that is there, whatever it holds, is not waited for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "platform/display/X11ActiveWindow.h"
#include "support/FixtureApp.h"
#include "support/QtPrinting.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "support/TaskOutcome.h"
#include "support/AgentText.h"

namespace kestrin {
namespace {

using Result = CodexAppServerDynamicToolCallResult;
using namespace std::chrono_literals;

const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Contact form</title></head>
<body><form>
  <p><label for="name">Full name</label> <input id="name" type="text"></p>
  <p><label for="mail">Mail address</label> <input id="mail" type="text"></p>
  <p><button type="button">Send message</button></p>
</form></body></html>
)";

// A second page, opened in the browser once it runs.
const char* const kReplyPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Reply form</title></head>
<body><form>
  <p><label for="subject">Subject line</label> <input id="subject" type="text"></p>
  <p><button type="button">Post reply</button></p>
</form></body></html>
)";

// A page with nothing in it.
const char* const kEmptyPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Empty page</title></head><body></body></html>
)";

// An empty page without a title.
const char* const kUntitledPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body></body></html>
)";

// Buttons that show only an icon, and a field without a label: none of them has a name.
const char* const kIconPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Icon buttons</title></head>
<body><p><button type="button"><svg width="16" height="16"><rect width="16" height="16"/></svg></button>
<button type="button"><svg width="16" height="16"><circle r="8" cx="8" cy="8"/></svg></button>
<input type="text"></p></body></html>
)";

// The pages of the folder; /busy.html: a form whose page never finishes loading (the server sends
// its start and then keeps the connection open, as a stream or a long poll does); and /slow.html:
// a form whose fields come first and the texts that name them seconds later, in the same page.
const char* const kServer = R"(import http.server, socketserver, sys, threading, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/slow.html":
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.end_headers()
            self.wfile.write(b"""<!doctype html><html><head><meta charset="utf-8"><title>Slow form</title></head>
<body><form><p><input id="who" type="text" aria-labelledby="who-label">
<input id="where" type="text" aria-labelledby="where-label"></p><!-- """ + b" " * 4096 + b"-->")
            self.wfile.flush()
            time.sleep(5)
            self.wfile.write(b"""<p><span id="who-label">Your name</span> <span id="where-label">Your town</span></p>
<p><button type="button">Send form</button></p></form></body></html>""")
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path != "/busy.html":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.end_headers()
        self.wfile.write(b"""<!doctype html><html><head><meta charset="utf-8"><title>Busy form</title></head>
<body><form><p><label for="q">Search words</label> <input id="q" type="text"></p>
<p><button type="button">Search now</button></p></form><!-- """ + b" " * 4096 + b"-->")
        self.wfile.flush()
        threading.Event().wait()
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), lambda *a: Handler(*a, directory=sys.argv[1]))
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// One accessibility service for the test program, that would wait for a page far longer than any
// bound here: a page waited for although it is there shows as a snapshot that does not finish.
std::shared_ptr<AtspiAccessibilityService> patientService() {
  static auto service = [] {
    AtspiAccessibilityService::Options options;
    options.pageLoadLimit = std::chrono::seconds(120);
    auto s = std::make_shared<AtspiAccessibilityService>(options);
    EXPECT_TRUE(test::runTask(s->start({})));
    return s;
  }();
  return service;
}

std::string textOf(const Result& result) {
  return result.contentItems.size() == 1 ? result.contentItems[0].value : std::string("(not one item)");
}

void write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(content);
}

// The processes of this display's windows whose class (either part) is wmClass.
std::vector<pid_t> processesOf(X11ActiveWindow& x11, const std::string& wmClass) {
  std::vector<pid_t> out;
  for (const auto& w : x11.clientWindows()) {
    const bool match = QString::fromStdString(w.instanceName).compare(QString::fromStdString(wmClass), Qt::CaseInsensitive) == 0 ||
                       QString::fromStdString(w.className).compare(QString::fromStdString(wmClass), Qt::CaseInsensitive) == 0;
    if (match && w.pid && std::find(out.begin(), out.end(), *w.pid) == out.end()) out.push_back(*w.pid);
  }
  return out;
}

bool running(pid_t pid) { return QDir(QStringLiteral("/proc/%1").arg(pid)).exists(); }

struct Browser {
  const char* label;
  std::string appName;     // foreground_app's name, as its desktop entry is named
  QString snapshotName;    // the application's name on the accessibility bus
  QString desktopEntry;    // the entry's file name
  std::string windowClass; // its windows' class, to end it
};

class BrowserPageDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    write(home.filePath(QStringLiteral("www/form.html")), kPage);
    write(home.filePath(QStringLiteral("www/reply.html")), kReplyPage);
    write(home.filePath(QStringLiteral("www/empty.html")), kEmptyPage);
    write(home.filePath(QStringLiteral("www/untitled.html")), kUntitledPage);
    write(home.filePath(QStringLiteral("www/icons.html")), kIconPage);
    write(home.filePath(QStringLiteral("server.py")), kServer);
    server = std::make_unique<test::FixtureApp>(
        QStringLiteral("python3"), QStringList{QStringLiteral("-u"), home.filePath(QStringLiteral("server.py")),
                                               home.filePath(QStringLiteral("www"))});
    ASSERT_TRUE(test::runUntil([&] { return !port().isEmpty(); }, 60s)) << server->lines().join(u'|').toStdString();
  }

  QString port() const {
    static const QRegularExpression serving(QStringLiteral("port (\\d+)"));
    for (const QString& line : server->lines()) {
      if (auto m = serving.match(line); m.hasMatch()) return m.captured(1);
    }
    return {};
  }

  // The browser's own entry, as a person would change it to run as root and without first-run
  // pages, in this test's own data folder (XDG_DATA_HOME, set for the test): what it starts with is
  // still what a person starts it with, nothing that switches accessibility on.
  void writeEntry(const Browser& b, const QString& exec) {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(dataHome.isEmpty());
    QFile system(QStringLiteral("/usr/share/applications/") + b.desktopEntry);
    ASSERT_TRUE(system.open(QIODevice::ReadOnly)) << b.desktopEntry.toStdString() << " is not installed";
    QString entry = QString::fromUtf8(system.readAll());
    // Only the main action's line: the entry's other actions keep theirs.
    entry.replace(QRegularExpression(QStringLiteral("^Exec=.*$"), QRegularExpression::MultilineOption), QStringLiteral("Exec=") + exec);
    write(dataHome + QStringLiteral("/applications/") + b.desktopEntry, entry.toUtf8());
  }

  Result call(const char* tool, const nlohmann::json& arguments, std::chrono::milliseconds limit = 60s) {
    CodexAppServerDynamicToolCallRequest request;
    request.toolNamespace = "kestrin";
    request.tool = tool;
    request.arguments = CodexAppServerJSONValue::from(arguments);
    return test::runTask(CodexAppServerDesktopToolSuite::handle(request, executor, {}), limit);
  }

  QTemporaryDir home;
  std::unique_ptr<test::FixtureApp> server;
  std::shared_ptr<AXDesktopActionExecutor> executor =
      std::make_shared<AXDesktopActionExecutor>(patientService(), [] { return true; });
};

// The text has a [focused] line, and its element is listed in the tree too (its id shows twice).
bool focusedIsListed(const QString& text) {
  const auto m = QRegularExpression(QStringLiteral("^\\[focused\\] (\\[e\\d+\\])"),
                                    QRegularExpression::MultilineOption).match(text);
  return m.hasMatch() && text.count(m.captured(1)) >= 2;
}

TEST_F(BrowserPageDesktopTest, TheFirstSnapshotAfterOpeningAnAddressListsThePage) {
  // The first address starts the browser; the later ones go to the running browser, in new tabs.
  // The slow form's fields show before the texts that name them: the snapshot lists them with
  // their names. A page that keeps loading, or holds nothing (titled or not), is there as soon as
  // it shows: the snapshot does not wait for it, however long the service would wait for a page
  // still to come.
  const struct {
    const char* page;
    std::vector<const char*> lines;
    std::chrono::milliseconds limit;
    bool waits;  // the snapshot must wait for the page (the service counts it)
  } steps[] = {
      {"slow.html", {"AXTextField \"Your name\"", "AXTextField \"Your town\"", "AXButton \"Send form\""}, 60s, true},
      {"form.html", {"AXTextField \"Full name\"", "AXTextField \"Mail address\"", "AXButton \"Send message\""}, 60s, false},
      {"reply.html", {"AXTextField \"Subject line\"", "AXButton \"Post reply\""}, 60s, false},
      {"busy.html", {"AXTextField \"Search words\"", "AXButton \"Search now\""}, 30s, false},
      {"empty.html", {}, 30s, false},
      {"untitled.html", {}, 30s, false},
  };
  const QString root = ::geteuid() == 0 ? QStringLiteral(" --no-sandbox") : QString();
  const Browser browsers[] = {
      {"chromium", "Chromium", QStringLiteral("Chromium"), QStringLiteral("chromium.desktop"), "chromium"},
      {"firefox-esr", "Firefox ESR", QStringLiteral("Firefox"), QStringLiteral("firefox-esr.desktop"), "firefox-esr"},
  };
  // Chromium keeps its profile under --user-data-dir.
  writeEntry(browsers[0], QStringLiteral("/usr/bin/chromium%1 --user-data-dir=%2 --no-first-run --password-store=basic %U")
                              .arg(root, home.filePath(QStringLiteral("chromium"))));
  // Firefox's profile, without the pages it shows on a first start.
  const QString profile = home.filePath(QStringLiteral("firefox"));
  write(profile + QStringLiteral("/user.js"),
        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
        "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
        "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n");
  writeEntry(browsers[1], QStringLiteral("/usr/lib/firefox-esr/firefox-esr --profile %1 %u").arg(profile));
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool foreground(live.environment(), 8);
  for (const Browser& b : browsers) {
    SCOPED_TRACE(b.label);
    ASSERT_TRUE(processesOf(x11, b.windowClass).empty()) << b.label << " runs already";
    for (const auto& step : steps) {
      SCOPED_TRACE(step.page);
      const std::string url = QStringLiteral("http://127.0.0.1:%1/%2").arg(port(), QLatin1String(step.page)).toStdString();
      CodexAppServerDynamicToolCallRequest request;
      request.toolNamespace = "kestrin";
      request.tool = "foreground_app";
      request.arguments = CodexAppServerJSONValue::from(nlohmann::json{{"appName", b.appName}, {"url", url}});
      const Result opened = test::runTask(foreground.handle(request, {}), 90s);
      EXPECT_TRUE(opened.success) << textOf(opened);

      const int waitsBefore = patientService()->pageWaits();
      const Result snapshot = call("desktop_snapshot", {{"app", b.snapshotName.toStdString()}}, step.limit);
      EXPECT_TRUE(snapshot.success) << textOf(snapshot);
      EXPECT_TRUE(!step.waits || patientService()->pageWaits() > waitsBefore) << "the page was not waited for";
      const QString text = QString::fromStdString(textOf(snapshot));
      for (const char* line : step.lines) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << "no " << line << " in\n" << text.toStdString();
      }
      EXPECT_TRUE(step.lines.empty() || focusedIsListed(text)) << text.toStdString();
    }

    const auto pids = processesOf(x11, b.windowClass);
    EXPECT_FALSE(pids.empty());
    for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    // Gone once its processes have ended and the window manager lists none of its windows: the
    // next case checks that no such browser runs.
    const auto ended = [&] {
      return std::none_of(pids.begin(), pids.end(), running) && processesOf(x11, b.windowClass).empty();
    };
    EXPECT_TRUE(test::runUntil(ended, 30s)) << b.label << " did not end";
    for (const pid_t pid : pids) {
      if (running(pid)) ::kill(pid, SIGKILL);
    }
  }
}

// The title of a window of this class holds text.
bool showsTitle(X11ActiveWindow& x11, const std::string& wmClass, const QString& text) {
  for (const auto& w : x11.clientWindows()) {
    if (QString::fromStdString(w.instanceName).compare(QString::fromStdString(wmClass), Qt::CaseInsensitive) != 0 &&
        QString::fromStdString(w.className).compare(QString::fromStdString(wmClass), Qt::CaseInsensitive) != 0) {
      continue;
    }
    if (QString::fromStdString(x11.windowName(w.window)).contains(text)) return true;
  }
  return false;
}

// The lines of a snapshot that a probe printed, each after "| ".
QString probedText(const QStringList& lines) {
  QStringList text;
  for (const QString& line : lines) {
    if (line.startsWith(QStringLiteral("| "))) text << line.mid(2);
  }
  return text.join(u'\n');
}

// Run by the test below, in a process of its own: a Kestrin started while the browser runs takes
// its first snapshot of it (KESTRIN_PROBE_APP), with a service of its own that would wait for a
// page far longer than any bound here, and prints how many of its snapshots waited for a page and
// the snapshot's text.
TEST(BrowserPageProbe, DISABLED_ASnapshotOfARunningBrowser) {
  const QString app = test::agentText(qEnvironmentVariable("KESTRIN_PROBE_APP"));
  ASSERT_FALSE(app.isEmpty());
  auto executor = std::make_shared<AXDesktopActionExecutor>(patientService(), [] { return true; });
  CodexAppServerDynamicToolCallRequest request;
  request.toolNamespace = "kestrin";
  request.tool = "desktop_snapshot";
  request.arguments = CodexAppServerJSONValue::from(nlohmann::json{{"app", app.toStdString()}});
  const Result snapshot = test::runTask(CodexAppServerDesktopToolSuite::handle(request, executor, {}), 60s);
  ASSERT_TRUE(snapshot.success) << textOf(snapshot);
  for (const QString& line : QString::fromStdString(textOf(snapshot)).split(u'\n')) {
    std::printf("| %s\n", line.toUtf8().constData());
  }
  std::printf("page waits: %d\n", patientService()->pageWaits());
  std::fflush(stdout);
}

TEST_F(BrowserPageDesktopTest, TheFirstSnapshotOfABrowserStartedFromAShellListsItsPage) {
  // Started from a shell with an address, no hand-over noted: Kestrin has never read the browser,
  // whose page is there (the window shows its title, or its address). Its first snapshot lists the
  // page, also when foreground_app brought it to the front without an address first, and so does
  // the first snapshot of a Kestrin started while the browser runs. A page that is there is not
  // waited for, whatever it holds: nothing, nothing and no title, about:blank, fields and buttons
  // without names, or a page that never finishes loading (which Chromium shows as an empty
  // document for good). What the service waited for is what it counted, not how long it took.
  const QString profile = home.filePath(QStringLiteral("firefox"));
  write(profile + QStringLiteral("/user.js"),
        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
        "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
        "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n");
  const Browser chromium{"chromium", "Chromium", QStringLiteral("Chromium"), QStringLiteral("chromium.desktop"),
                         "chromium"};
  const Browser firefox{"firefox-esr", "Firefox ESR", QStringLiteral("Firefox"), QStringLiteral("firefox-esr.desktop"),
                        "firefox-esr"};
  const std::vector<const char*> form = {"AXTextField \"Full name\"", "AXTextField \"Mail address\"",
                                         "AXButton \"Send message\""};
  const struct {
    const char* label;
    const Browser& browser;
    QString page;    // below the server's address, or a whole address
    QString shows;   // in the window's title once the page is there (Firefox shows no address there)
    bool foregroundFirst;
    std::vector<const char*> lines;
    bool focusedListed;  // the page holds the focus, which the snapshot names and lists
  } cases[] = {
      {"chromium", chromium, QStringLiteral("form.html"), QStringLiteral("Contact form"), false, form, true},
      {"chromium, then foreground_app without an address", chromium, QStringLiteral("form.html"),
       QStringLiteral("Contact form"), true, form, true},
      {"chromium, about:blank", chromium, QStringLiteral("about:blank"), QStringLiteral("about:blank"), false,
       {"AXWebArea"}, false},
      {"chromium, an empty page", chromium, QStringLiteral("empty.html"), QStringLiteral("Empty page"), false,
       {"AXWebArea \"Empty page\""}, false},
      {"chromium, an empty page without a title", chromium, QStringLiteral("untitled.html"),
       QStringLiteral("untitled.html"), false, {"AXWebArea"}, false},
      {"chromium, icon buttons without names", chromium, QStringLiteral("icons.html"), QStringLiteral("Icon buttons"),
       false, {"AXButton", "AXTextField"}, false},
      {"chromium, a page that never finishes loading", chromium, QStringLiteral("busy.html"),
       QStringLiteral("Busy form"), false, {"AXWebArea"}, false},
      {"firefox-esr", firefox, QStringLiteral("form.html"), QStringLiteral("Contact form"), false, form, true},
      {"firefox-esr, about:blank", firefox, QStringLiteral("about:blank"), QStringLiteral("Mozilla Firefox"), false, {},
       false},
      {"firefox-esr, an empty page", firefox, QStringLiteral("empty.html"), QStringLiteral("Empty page"), false,
       {"AXWebArea \"Empty page\""}, false},
      {"firefox-esr, an empty page without a title", firefox, QStringLiteral("untitled.html"),
       QStringLiteral("Mozilla Firefox"), false, {}, false},
      {"firefox-esr, icon buttons without names", firefox, QStringLiteral("icons.html"), QStringLiteral("Icon buttons"),
       false, {"AXButton", "AXTextField"}, false},
  };
  X11ActiveWindow x11;
  ASSERT_TRUE(x11.connected());
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool foreground(live.environment(), 8);
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Browser& b = c.browser;
    ASSERT_TRUE(test::runUntil([&] { return processesOf(x11, b.windowClass).empty(); }, 30s))
        << b.label << " runs already";
    QStringList args;
    if (b.windowClass == "chromium") {
      args << QStringLiteral("--user-data-dir=") + home.filePath(QStringLiteral("chromium-shell-%1").arg(++run))
           << QStringLiteral("--no-first-run") << QStringLiteral("--password-store=basic");
      if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
    } else {
      args << QStringLiteral("--profile") << profile;
    }
    args << (c.page.contains(u':') ? c.page : QStringLiteral("http://127.0.0.1:%1/%2").arg(port(), c.page));
    test::FixtureApp shell(b.windowClass == "chromium" ? QStringLiteral("/usr/bin/chromium")
                                                       : QStringLiteral("/usr/lib/firefox-esr/firefox-esr"),
                           args);
    EXPECT_TRUE(test::runUntil([&] { return showsTitle(x11, b.windowClass, c.shows); }, 180s))
        << b.label << " did not show the page";
    if (c.foregroundFirst) {
      CodexAppServerDynamicToolCallRequest request;
      request.toolNamespace = "kestrin";
      request.tool = "foreground_app";
      request.arguments = CodexAppServerJSONValue::from(nlohmann::json{{"appName", b.appName}});
      const Result brought = test::runTask(foreground.handle(request, {}), 90s);
      EXPECT_TRUE(brought.success) << textOf(brought);
    }

    const int waitsBefore = patientService()->pageWaits();
    const int fillsBefore = patientService()->fillWaits();
    const Result snapshot = call("desktop_snapshot", {{"app", b.snapshotName.toStdString()}}, 60s);
    EXPECT_TRUE(snapshot.success) << textOf(snapshot);
    const QString text = QString::fromStdString(textOf(snapshot));
    EXPECT_EQ(patientService()->pageWaits(), waitsBefore) << "waited for the page of\n" << text.toStdString();
    // Only Firefox fills a document a moment after the first client asks for it.
    EXPECT_TRUE(b.windowClass == "firefox-esr" || patientService()->fillWaits() == fillsBefore) << text.toStdString();

    // A Kestrin started now, while the browser runs.
    qputenv("KESTRIN_PROBE_APP", b.snapshotName.toUtf8());
    test::FixtureApp restarted(QStringLiteral("/proc/self/exe"),
                               {QStringLiteral("--gtest_also_run_disabled_tests"),
                                QStringLiteral("--gtest_filter=BrowserPageProbe.DISABLED_ASnapshotOfARunningBrowser")});
    qunsetenv("KESTRIN_PROBE_APP");
    const bool probed = test::runUntil(
        [&] { return restarted.lines().filter(QRegularExpression(QStringLiteral("^page waits: "))).size() == 1; }, 120s);
    EXPECT_TRUE(probed) << restarted.lines().join(u'\n').toStdString();
    const QString again = probedText(restarted.lines());
    EXPECT_TRUE(restarted.lines().contains(QStringLiteral("page waits: 0"))) << "a restart waited for the page of\n"
                                                                           << again.toStdString();

    for (const auto& [which, shown] : {std::pair{"first", text}, std::pair{"after a restart", again}}) {
      SCOPED_TRACE(which);
      for (const char* line : c.lines) {
        EXPECT_TRUE(shown.contains(QString::fromLatin1(line))) << "no " << line << " in\n" << shown.toStdString();
      }
      EXPECT_TRUE(!c.focusedListed || focusedIsListed(shown)) << shown.toStdString();
    }

    const auto pids = processesOf(x11, b.windowClass);
    EXPECT_FALSE(pids.empty());
    for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    // Gone once its processes have ended and the window manager lists none of its windows: the
    // next case checks that no such browser runs.
    const auto ended = [&] {
      return std::none_of(pids.begin(), pids.end(), running) && processesOf(x11, b.windowClass).empty();
    };
    EXPECT_TRUE(test::runUntil(ended, 30s)) << b.label << " did not end";
    for (const pid_t pid : pids) {
      if (running(pid)) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace kestrin
