// What the application costs a person: the time from starting the built binary to the island on
// screen (cold, then warm), and the CPU and resident memory of a minute with the island shown and
// nothing asked. Each figure stands next to the same figure of the Qt fixture application (one
// small window) measured in the same run.
//   bash scripts/desktop-session.sh run -- build/bench/app/bench_app_start [idle-seconds] [warm-runs]
// Goals: island visible under 500 ms warm; idle under 0.5 % of a core and under 150 MB resident.

#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

// Whether a viewable top-level window of the process is on screen.
bool hasViewableWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pidAtom, qint64 pid) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  bool found = false;
  std::vector<xcb_window_t> candidates(children, children + count);
  free(tree);
  // Top-level windows and, under a window manager, the client inside each frame.
  for (size_t i = 0; i < candidates.size() && !found; ++i) {
    const xcb_window_t w = candidates[i];
    xcb_get_window_attributes_reply_t* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (!viewable) continue;
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (prop && xcb_get_property_value_length(prop) == 4 &&
        *static_cast<uint32_t*>(xcb_get_property_value(prop)) == static_cast<uint32_t>(pid)) {
      found = true;
    }
    free(prop);
    if (found) break;
    xcb_query_tree_reply_t* sub = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (sub) {
      const xcb_window_t* inner = xcb_query_tree_children(sub);
      for (int k = 0; k < xcb_query_tree_children_length(sub); ++k) candidates.push_back(inner[k]);
      free(sub);
    }
  }
  return found;
}

struct Program {
  const char* name;
  QString path;
  QStringList arguments;
};

// CPU seconds (user + system) the process has used.
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QString text = QString::fromLatin1(stat.readAll());
  const QStringList rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (rest.value(11).toDouble() + rest.value(12).toDouble()) / ticks;
}

// Resident memory in MB.
double residentMB(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

class Runner {
 public:
  Runner(xcb_connection_t* c, QProcessEnvironment env) : c_(c), env_(std::move(env)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    pidAtom_ = atom(c, "_NET_WM_PID");
  }

  // Starts the program and returns it with the milliseconds until its first window was viewable;
  // nothing when no window showed within 30 s.
  std::optional<double> start(const Program& program, QProcess& process) {
    process.setProcessEnvironment(env_);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program.path, program.arguments);
    if (!process.waitForStarted(10000)) return std::nullopt;
    while (timer.elapsed() < 30000) {
      if (hasViewableWindow(c_, root_, pidAtom_, process.processId())) return timer.nsecsElapsed() / 1e6;
      QThread::usleep(2000);
    }
    return std::nullopt;
  }

  static void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

 private:
  xcb_connection_t* c_;
  QProcessEnvironment env_;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int warmRuns = argc > 2 ? std::atoi(argv[2]) : 5;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "bench_app_start: no X display\n");
    return 1;
  }

  // A fresh user: onboarding done and every permission remembered, so only the island shows; no
  // analytics token, the offline agent never started.
  QTemporaryDir home;
  QSettings settings(home.filePath(QStringLiteral(".config/Kestrin/Kestrin.ini")), QSettings::IniFormat);
  settings.setValue(QStringLiteral("hasCompletedKestrinOnboarding"), true);
  settings.setValue(QStringLiteral("hasScreenContentPermission"), true);
  settings.sync();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
  Runner runner(c, env);

  const Program kestrin{"kestrin (island)", QStringLiteral(KESTRIN_BENCH_APP), {}};
  const Program fixture{"baseline: Qt fixture (one window)", QStringLiteral(KESTRIN_BENCH_QT_FIXTURE), {}};

  std::printf("Start to first window on screen, ms (goal: island under 500 ms warm)\n");
  std::printf("%-36s %10s %12s %10s\n", "program", "cold", "warm median", "warm max");
  for (const Program* program : {&fixture, &kestrin}) {
    std::optional<double> cold;
    std::vector<double> warm;
    for (int i = 0; i <= warmRuns; ++i) {
      QProcess process;
      const std::optional<double> ms = runner.start(*program, process);
      Runner::stop(process);
      if (!ms) {
        std::printf("%-36s no window within 30 s\n", program->name);
        return 1;
      }
      if (i == 0) cold = ms;
      else warm.push_back(*ms);
    }
    std::printf("%-36s %10.1f %12.1f %10.1f\n", program->name, *cold, median(warm),
                *std::max_element(warm.begin(), warm.end()));
  }

  // Both programs idle side by side over the same stretch of time.
  QProcess kestrinProcess;
  QProcess fixtureProcess;
  if (!runner.start(kestrin, kestrinProcess) || !runner.start(fixture, fixtureProcess)) return 1;
  // Let the first permission reads and the recogniser's prewarm finish before counting.
  QDeadlineTimer settle(5000);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const double kestrinBefore = cpuSeconds(kestrinProcess.processId());
  const double fixtureBefore = cpuSeconds(fixtureProcess.processId());
  QElapsedTimer idle;
  idle.start();
  double kestrinPeak = 0, fixturePeak = 0;
  while (idle.elapsed() < idleSeconds * 1000) {
    QThread::msleep(500);
    kestrinPeak = std::max(kestrinPeak, residentMB(kestrinProcess.processId()));
    fixturePeak = std::max(fixturePeak, residentMB(fixtureProcess.processId()));
  }
  const double seconds = idle.nsecsElapsed() / 1e9;
  const double kestrinCpu = cpuSeconds(kestrinProcess.processId()) - kestrinBefore;
  const double fixtureCpu = cpuSeconds(fixtureProcess.processId()) - fixtureBefore;
  std::printf("\nIdle with the window shown, %.0f s (goals: under 0.5 %% of a core, under 150 MB resident)\n",
              seconds);
  std::printf("%-36s %10s %12s %14s\n", "program", "CPU", "CPU time", "resident peak");
  std::printf("%-36s %8.3f %% %9.1f ms %11.1f MB\n", kestrin.name, 100.0 * kestrinCpu / seconds, kestrinCpu * 1000,
              kestrinPeak);
  std::printf("%-36s %8.3f %% %9.1f ms %11.1f MB\n", fixture.name, 100.0 * fixtureCpu / seconds, fixtureCpu * 1000,
              fixturePeak);
  Runner::stop(kestrinProcess);
  Runner::stop(fixtureProcess);
  xcb_disconnect(c);
  return 0;
}
