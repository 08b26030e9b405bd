// Measures the desktop snapshot of a Qt and a GTK window with about 1,000 elements each and of
// three real applications (gedit on GTK 3, gnome-calculator on GTK 4, LibreOffice Writer with its
// GTK 3 UI), read one call at a time and with every request in flight at once ("rounds"), next to
// a plain element-by-element libatspi walk of the same window, and prints a table (medians of 7
// snapshots and of 3 plain walks). The rounds keep an application's cache between snapshots while
// it reports no change: their first snapshot (the cache read afresh) is shown apart from the median
// of the 7 that follow, as an agent takes them one after another; the speed-up is that median's.
//   bash scripts/desktop-session.sh run -- build/bench/desktop/bench_desktop_snapshot
// A second table gives a browser's first snapshot (Chromium and firefox-esr started from a shell,
// Kestrin running, on a small form and on about:blank, once the window shows the page) next to
// the median of the 7 snapshots that follow in the same run, and whether the first waited for the
// page.
// KESTRIN_BENCH_APPS=Writer,gedit measures only those rows; KESTRIN_BENCH_TEXT_DIR=dir keeps the
// text of every snapshot there.
// (the plain walk runs in a child process: libatspi keeps one global connection per process)

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/display/X11ActiveWindow.h"
#include "support/Spawn.h"

using namespace kestrin;

namespace {

QElapsedTimer walkTimer;
int snapshotsTaken = 0;

// Runs the event loop until done() or the limit, asleep while nothing happens (a spinning wait
// would take a core from the applications being measured).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  QTimer tick;
  tick.start(5);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return done();
}
constexpr qint64 kWalkLimitMs = 60000;

// Reads what a snapshot shows of every element, one libatspi call at a time (at most a minute).
int plainWalk(AtspiAccessible* obj, int depth) {
  GError* error = nullptr;
  int count = 1;
  if (walkTimer.elapsed() > kWalkLimitMs) return 0;
  g_free(atspi_accessible_get_name(obj, &error));
  g_clear_error(&error);
  g_free(atspi_accessible_get_description(obj, &error));
  g_clear_error(&error);
  atspi_accessible_get_role(obj, &error);
  g_clear_error(&error);
  if (auto* states = atspi_accessible_get_state_set(obj)) g_object_unref(states);
  if (AtspiAction* action = atspi_accessible_get_action_iface(obj)) {
    const int n = atspi_action_get_n_actions(action, &error);
    g_clear_error(&error);
    for (int i = 0; i < n; ++i) {
      g_free(atspi_action_get_action_name(action, i, &error));
      g_clear_error(&error);
    }
    g_object_unref(action);
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(obj)) {
    const int n = atspi_text_get_character_count(text, &error);
    g_clear_error(&error);
    g_free(atspi_text_get_text(text, 0, std::min(n, 4096), &error));
    g_clear_error(&error);
    g_object_unref(text);
  }
  if (depth >= 40) return count;
  const int children = atspi_accessible_get_child_count(obj, &error);
  g_clear_error(&error);
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &error);
    g_clear_error(&error);
    if (!child) continue;
    count += plainWalk(child, depth + 1);
    g_object_unref(child);
  }
  return count;
}

int runPlainWalk(const char* appName) {
  atspi_init();
  // Every read asks the application: nothing is remembered from an earlier walk.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* error = nullptr;
  const int apps = atspi_accessible_get_child_count(desktop, &error);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (!app) continue;
    gchar* name = atspi_accessible_get_name(app, &error);
    if (name && g_strrstr(name, appName)) {
      atspi_accessible_clear_cache(app);
      walkTimer.start();
      const int count = plainWalk(app, 0);
      std::printf("%d %lld\n", count, static_cast<long long>(walkTimer.elapsed()));
      return 0;
    }
    g_free(name);
  }
  return 1;
}

Task<void> start(std::shared_ptr<AtspiAccessibilityService> service, std::optional<bool>* ready) {
  const bool ok = co_await service->start({});
  *ready = ok;
}

Task<void> snapshotOnce(std::shared_ptr<AXDesktopActionExecutor> executor, QString app, std::optional<int>* ids) {
  auto result = co_await executor->snapshot(app, {});
  *ids = 0;
  if (auto* r = std::get_if<DesktopSnapshotResult>(&result)) *ids = r->elementCount;
}

Task<void> measure(std::shared_ptr<AXDesktopActionExecutor> executor, QString app, int count, std::vector<qint64>* times,
                   int* ids) {
  for (int i = 0; i < count; ++i) {
    QElapsedTimer timer;
    timer.start();
    auto result = co_await executor->snapshot(app, {});
    times->push_back(timer.elapsed());
    if (auto* r = std::get_if<DesktopSnapshotResult>(&result)) {
      *ids = r->elementCount;
      // Each snapshot's text in its own file, numbered in the order taken (plain path first), so
      // that both read paths can be compared.
      ++snapshotsTaken;
      if (const QString dir = qEnvironmentVariable("KESTRIN_BENCH_TEXT_DIR"); !dir.isEmpty()) {
        QFile f(QStringLiteral("%1/%2-%3.txt").arg(dir, app).arg(snapshotsTaken));
        if (f.open(QIODevice::WriteOnly)) f.write(r->text.toUtf8());
      }
    }
  }
}

// A window of this class whose title holds text.
bool showsTitle(X11ActiveWindow& x11, const char* windowClass, const QString& text) {
  for (const auto& w : x11.clientWindows()) {
    if (QString::fromStdString(w.instanceName).compare(QLatin1String(windowClass), Qt::CaseInsensitive) != 0 &&
        QString::fromStdString(w.className).compare(QLatin1String(windowClass), Qt::CaseInsensitive) != 0) {
      continue;
    }
    if (QString::fromStdString(x11.windowName(w.window)).contains(text)) return true;
  }
  return false;
}

// A browser started from a shell while Kestrin runs: its first snapshot once the window shows the
// page, beside the median of the 7 that follow.
void measureBrowsers(const std::shared_ptr<AtspiAccessibilityService>& service,
                     const std::shared_ptr<AXDesktopActionExecutor>& executor, const QStringList& only) {
  QTemporaryDir dir;
  {
    QFile page(dir.filePath(QStringLiteral("form.html")));
    if (!page.open(QIODevice::WriteOnly)) return;
    page.write("<!doctype html><html><head><meta charset=\"utf-8\"><title>Bench form</title></head><body><form>\n");
    for (int i = 0; i < 20; ++i) {
      page.write(QStringLiteral("<p><label for=\"f%1\">Field %1</label> <input id=\"f%1\" type=\"text\"></p>\n")
                     .arg(i)
                     .toUtf8());
    }
    page.write("<p><button type=\"button\">Send</button></p></form></body></html>\n");
  }
  struct Row {
    const char* label;
    const char* program;
    const char* windowClass;
    const char* name;  // on the accessibility bus
    bool chromium;
    bool blank;        // about:blank, else the form
  };
  const Row rows[] = {
      {"Chromium form", "/usr/bin/chromium", "chromium", "Chromium", true, false},
      {"Chromium blank", "/usr/bin/chromium", "chromium", "Chromium", true, true},
      {"Firefox form", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox", false, false},
      {"Firefox blank", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox", false, true},
  };
  std::printf("\nA browser's first snapshot, started from a shell while Kestrin runs, once its window shows the page,\n"
              "beside the median of the 7 snapshots that follow (the baseline: the same page, already read).\n");
  std::printf("%-22s %15s %20s %9s %12s\n", "browser", "first (ms)", "repeated (ms)", "ids", "first waited");
  X11ActiveWindow x11;
  for (const Row& row : rows) {
    if (!only.isEmpty() && !only.contains(QString::fromLatin1(row.label))) continue;
    if (!QFile::exists(QString::fromLatin1(row.program))) {
      std::printf("%-22s not installed (scripts/install-deps.sh installs it)\n", row.label);
      continue;
    }
    QTemporaryDir profile;
    QStringList args;
    if (row.chromium) {
      args << QStringLiteral("--user-data-dir=") + profile.path() << QStringLiteral("--no-first-run")
           << QStringLiteral("--password-store=basic");
      if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
    } else {
      QFile prefs(profile.filePath(QStringLiteral("user.js")));
      if (prefs.open(QIODevice::WriteOnly)) {
        prefs.write("user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                    "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
                    "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                    "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n");
      }
      args << QStringLiteral("--profile") << profile.path();
    }
    args << (row.blank ? QStringLiteral("about:blank") : QStringLiteral("file://") + dir.filePath(QStringLiteral("form.html")));
    QProcess browser;
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.setStandardErrorFile(QProcess::nullDevice());
    browser.setChildProcessModifier([] { ::setsid(); });
    browser.start(QString::fromLatin1(row.program), args);
    const QString shows = row.blank ? QString::fromLatin1(row.chromium ? "about:blank" : "Mozilla Firefox")
                                    : QStringLiteral("Bench form");
    waitFor([&] { return showsTitle(x11, row.windowClass, shows); }, std::chrono::seconds(180));

    const int waitsBefore = service->pageWaits();
    const int fillsBefore = service->fillWaits();
    std::vector<qint64> first;
    int ids = 0;
    spawn(measure(executor, QString::fromLatin1(row.name), 1, &first, &ids));
    waitFor([&] { return first.size() == 1; }, std::chrono::seconds(120));
    // For the page, or for Firefox to fill a document no client had asked for.
    const char* waited = service->pageWaits() > waitsBefore ? "for page" : service->fillWaits() > fillsBefore ? "to fill" : "no";
    std::vector<qint64> times;
    spawn(measure(executor, QString::fromLatin1(row.name), 7, &times, &ids));
    waitFor([&] { return times.size() == 7; }, std::chrono::seconds(120));
    std::sort(times.begin(), times.end());
    std::printf("%-22s %15lld %20lld %9d %12s\n", row.label, first.empty() ? -1LL : static_cast<long long>(first[0]),
                times.empty() ? -1LL : static_cast<long long>(times[times.size() / 2]), ids, waited);
    std::fflush(stdout);
    if (const qint64 pid = browser.processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGTERM);
    if (!browser.waitForFinished(10000)) {
      if (const qint64 pid = browser.processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
      browser.waitForFinished(3000);
    }
    // Its windows gone before the next one starts.
    waitFor([&] { return !showsTitle(x11, row.windowClass, QString()); }, std::chrono::seconds(30));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--plain-walk") return runPlainWalk(argv[2]);

  QCoreApplication qapp(argc, argv);
  auto service = std::make_shared<AtspiAccessibilityService>(
      AtspiAccessibilityService::Options{});
  std::optional<bool> ready;
  spawn(start(service, &ready));
  waitFor([&] { return ready.has_value(); }, std::chrono::seconds(30));
  if (!ready.value_or(false)) {
    std::fprintf(stderr, "no accessibility bus: run inside scripts/desktop-session.sh\n");
    return 1;
  }
  const QString fixtures = QCoreApplication::applicationDirPath() + QStringLiteral("/../../tests/fixtures/");
  auto executor = std::make_shared<AXDesktopActionExecutor>(service, [] { return true; });

  struct Row {
    const char* label;
    QString program;   // a fixture, or an installed application run with a throw-away home
    QStringList arguments;
    const char* name;  // its name on the accessibility bus
    bool fixture;
  };
  std::printf("Rounds: \"first\" is an application's first snapshot (its cache read afresh), \"repeated\" the median of\n"
              "the 7 that follow, as an agent takes them one after another (the cache is kept while the application\n"
              "reports no change). The goal (under 100 ms, 10x the plain walk) is on the repeated median.\n");
  std::printf("%-10s %9s %16s %21s %20s %23s %6s %9s\n", "app", "elements", "plain walk (ms)", "snapshot, plain (ms)",
              "rounds, first (ms)", "rounds, repeated (ms)", "ids", "speed-up");
  const Row rows[] = {
      {"Qt 6", fixtures + QStringLiteral("kestrin-qt-fixture"), {QStringLiteral("--elements"), QStringLiteral("1000")},
       "kestrin-qt-fixture", true},
      {"GTK 3", fixtures + QStringLiteral("kestrin-gtk-fixture"), {QStringLiteral("--elements"), QStringLiteral("1000")},
       "kestrin-gtk-fixture", true},
      {"gedit", QStringLiteral("gedit"), {QStringLiteral("--new-window")}, "gedit", false},
      {"calculator", QStringLiteral("gnome-calculator"), {}, "gnome-calculator", false},
      {"Writer", QStringLiteral("soffice"), {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo")},
       "soffice", false},
  };
  // KESTRIN_BENCH_APPS=Writer,gedit measures only those rows.
  const QStringList only = qEnvironmentVariable("KESTRIN_BENCH_APPS").split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const Row& row : rows) {
    if (!only.isEmpty() && !only.contains(QString::fromLatin1(row.label))) continue;
    if (!row.fixture && QStandardPaths::findExecutable(row.program).isEmpty()) {
      std::printf("%-10s not installed (scripts/install-deps.sh installs it)\n", row.label);
      continue;
    }
    QTemporaryDir home;
    QProcess app;
    if (!row.fixture) {
      // No settings, recent files or crash recovery of an earlier run.
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("HOME"), home.path());
      env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
      env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
      env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
      env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/.local/state"));
      env.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
      env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
      app.setProcessEnvironment(env);
      app.setWorkingDirectory(home.path());
      app.setStandardOutputFile(QProcess::nullDevice());
      app.setStandardErrorFile(QProcess::nullDevice());
    }
    // Its own process group, so whatever it starts (LibreOffice's soffice.bin) is stopped with it.
    app.setChildProcessModifier([] { ::setsid(); });
    app.start(row.program, row.arguments);
    if (row.fixture) {
      app.waitForReadyRead(10000);
    } else {
      // Up when its snapshot lists a window; LibreOffice takes its time the first time.
      std::optional<int> ids;
      waitFor(
          [&] {
            ids.reset();
            spawn(snapshotOnce(executor, QString::fromLatin1(row.name), &ids));
            waitFor([&] { return ids.has_value(); }, std::chrono::seconds(30));
            if (ids.value_or(0) > 3) return true;
            waitFor([] { return false; }, std::chrono::milliseconds(500));
            return false;
          },
          std::chrono::seconds(180));
    }
    waitFor([] { return false; }, std::chrono::milliseconds(row.fixture ? 1500 : 4000));  // let it register and settle

    // The plain walk's median of three runs, each in a fresh process.
    int elements = 0;
    std::vector<double> plainRuns;
    for (int run = 0; run < 3; ++run) {
      QProcess plain;
      plain.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--plain-walk"), QString::fromLatin1(row.name)});
      plain.waitForFinished(180000);
      const QStringList parts = QString::fromUtf8(plain.readAllStandardOutput()).split(QLatin1Char(' '));
      elements = parts.value(0).toInt();
      plainRuns.push_back(parts.value(1).trimmed().toDouble());
    }
    std::sort(plainRuns.begin(), plainRuns.end());
    const double plainMs = plainRuns[1];

    double medians[2] = {0, 0};
    double first = 0;
    int ids = 0;
    const auto median = [](std::vector<qint64> times) {
      std::sort(times.begin(), times.end());
      return times.empty() ? 0.0 : double(times[times.size() / 2]);
    };
    for (int path = 0; path < 2; ++path) {
      service->setReadPath(path == 0 ? AtspiAccessibilityService::ReadPath::plain : AtspiAccessibilityService::ReadPath::batch);
      std::vector<qint64> times;
      if (path == 1) {
        // The first snapshot of the rounds reads the application's cache afresh.
        service->forgetKeptCaches();
        spawn(measure(executor, QString::fromLatin1(row.name), 1, &times, &ids));
        waitFor([&] { return times.size() == 1; }, std::chrono::seconds(60));
        first = times.empty() ? 0 : double(times.front());
        times.clear();
      }
      spawn(measure(executor, QString::fromLatin1(row.name), 7, &times, &ids));
      waitFor([&] { return times.size() == 7; }, std::chrono::seconds(120));
      medians[path] = median(times);
    }
    // A plain walk cut off at its minute shows as such: its element count is then partial.
    std::printf("%-10s %9d %15.0f%s %21.0f %20.0f %23.0f %6d %8.1fx\n", row.label, elements, plainMs,
                plainMs >= kWalkLimitMs ? "+" : " ", medians[0], first, medians[1], ids,
                medians[1] > 0 ? plainMs / medians[1] : 0.0);
    std::fflush(stdout);
    if (const qint64 pid = app.processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGTERM);
    if (!app.waitForFinished(5000)) {
      if (const qint64 pid = app.processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
      app.waitForFinished(3000);
    }
  }
  measureBrowsers(service, executor, only);
  return 0;
}
