// Measures foreground_app bringing a window over from another desktop: from the call until the
// target window is the active one (the call returns only once it is), next to a bare activation
// request for a window on the current desktop, until the window manager reports it active, in the
// same run. Prints the median and the slowest of 10 rounds of each. Activation checks for the
// active window right after each request and then backs off (0.2 s first), so a window manager
// that takes a few milliseconds puts the call just above the first back-off.
//   bash scripts/desktop-session.sh run -- build/bench/foreground/bench_foreground_app

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "agent_tools/tools/CodexAppServerDesktopForegroundTool.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "platform/display/X11ActiveWindow.h"
#include "support/Spawn.h"

using namespace kestrin;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  QTimer tick;
  tick.start(1);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return done();
}

struct Fixture {
  QProcess process;
  std::uint32_t window = 0;
};

bool start(Fixture& f, X11ActiveWindow& x11, const QString& program) {
  f.process.setProgram(program);
  f.process.start();
  if (!f.process.waitForStarted()) return false;
  const auto pid = static_cast<pid_t>(f.process.processId());
  return waitFor(
      [&] {
        for (const auto& w : x11.clientWindows()) {
          if (w.pid == pid && w.viewable) f.window = w.window;
        }
        return f.window != 0;
      },
      std::chrono::seconds(10));
}

bool isActive(X11ActiveWindow& x11, std::uint32_t window) { return x11.activeWindow() == window; }

Task<void> callTool(const CodexAppServerDesktopForegroundTool* tool, nlohmann::json args, bool* ok, bool* done) {
  CodexAppServerDynamicToolCallRequest request;
  request.toolNamespace = "kestrin";
  request.tool = "foreground_app";
  request.arguments = CodexAppServerJSONValue::from(args);
  auto result = co_await tool->handle(request, {});
  *ok = result.success;
  *done = true;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-58s %8.1f ms %8.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  X11ActiveWindow x11;
  if (!x11.connected() || x11.desktopCount() < 3) {
    std::fprintf(stderr, "needs the headless desktop session (three desktops)\n");
    return 1;
  }
  Fixture target, other;
  if (!start(target, x11, QStringLiteral(KESTRIN_QT_FIXTURE)) ||
      !start(other, x11, QStringLiteral(KESTRIN_FOREGROUND_FIXTURE))) {
    std::fprintf(stderr, "the fixture windows did not appear\n");
    return 1;
  }
  const QString targetName = QStringLiteral("kestrin-qt-fixture");
  LiveDesktopForegrounding live;
  CodexAppServerDesktopForegroundTool tool(live.environment(), 8);
  std::vector<double> viaTool, bare;
  constexpr int rounds = 10;
  const auto measure = [&]() -> bool {
  for (int i = 0; i < rounds; ++i) {
    // Baseline: both windows on the first desktop, the other one active; one bare request.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("set_desktop_for_window"), QString::number(target.window), QStringLiteral("0")});
    x11.setCurrentDesktop(0);
    x11.activate(other.window);
    if (!waitFor([&] { return isActive(x11, other.window); }, std::chrono::seconds(5))) return false;
    QElapsedTimer clock;
    clock.start();
    x11.activate(target.window);
    if (!waitFor([&] { return isActive(x11, target.window); }, std::chrono::seconds(5))) return false;
    bare.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

    // The tool: the target on the third desktop, the user on the first in the other window.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("set_desktop_for_window"), QString::number(target.window), QStringLiteral("2")});
    x11.setCurrentDesktop(0);
    x11.activate(other.window);
    if (!waitFor([&] { return isActive(x11, other.window) && x11.currentDesktop() == 0u; }, std::chrono::seconds(5))) {
      return false;
    }
    bool ok = false, done = false;
    clock.restart();
    spawn(callTool(&tool, {{"appName", targetName.toStdString()}}, &ok, &done));
    if (!waitFor([&] { return done; }, std::chrono::seconds(30)) || !ok || !isActive(x11, target.window)) {
      std::fprintf(stderr, "foreground_app did not bring the window over\n");
      return false;
    }
    viaTool.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  return true;
  };
  const bool measured = measure();
  if (measured) {
  std::printf("%-58s %11s %11s\n", "foreground_app, until the target window is active", "median", "slowest");
  report("bare _NET_ACTIVE_WINDOW, window on the current desktop", bare);
  report("foreground_app, window on another desktop", viaTool);
  }
  target.process.terminate();
  other.process.terminate();
  target.process.waitForFinished(3000);
  other.process.waitForFinished(3000);
  destroyAllSpawned();
  return measured ? 0 : 1;
}
