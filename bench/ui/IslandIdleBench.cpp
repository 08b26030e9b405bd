// Measures the whole island (the toolbar controller, its window and views, over a fake companion
// that stays idle) on the real clock in a real X window:
//  - idle and collapsed for a while (the head's blinks and side switches included): CPU time as a
//    share of one core, timer events delivered to the process per second, voluntary context
//    switches per second and frames painted, next to an empty window of the collapsed window's
//    size measured the same way in the same run. Goal: under 0.2 % of a core; no timer runs
//    between the head's blinks and moves;
//  - expanding and collapsing, several times each: the frames painted from the request until the
//    animation has settled, the longest gap between the request and the first frame or between
//    two frames, and the most CPU time the main thread spent in one event (a frame's tick, a
//    repaint, the request itself); next to a baseline, an empty window of the expanded size repainted on
//    every frame of the same spring by the same animation driver. Goal: no gap over 16 ms. It also
//    counts the gaps of 25 ms and more (a frame of a 60 Hz display missed), over all rounds. A
//    first row gives the floor this machine sets: the main thread sleeping to the same 16 ms beat
//    and waking, with no window and no event loop; no window can beat the lateness of its wake-ups.
// With KESTRIN_BENCH_DETAIL set it also prints which objects got the idle timer events, the
// time of each frame of every motion (milliseconds after the request) and, for the empty window,
// the time of each tick of the spring, which tells a late timer from a late paint.
//   bash scripts/desktop-session.sh run -- build/bench/ui/bench_island_idle [idle seconds] [rounds]

#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/CpuShare.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "ui/KestrinX11Application.h"
#include "ui/style/KestrinAnimation.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"

namespace kestrin {
namespace {

using bench::runFor;

// The main thread's CPU time, in nanoseconds: what the work cost, whatever else ran meanwhile.
qint64 threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Times the CPU the main thread spends inside each event it handles, for the longest one of a
// motion: the work that holds the next frame back. The receiver and the event are described
// before the event is delivered: either may be gone once it has been (a one-shot timer deletes
// itself in its own event).
class TimingApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const Receiver who(receiver);
    const int type = int(event->type());
    const qint64 t0 = threadCpuNs();
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const qint64 took = threadCpuNs() - t0;
    if (took > longestNs) {
      longestNs = took;
      longestWhat = who.describe() + " event " + std::to_string(type);
    }
    return handled;
  }
  qint64 longestNs = 0;
  std::string longestWhat;

 private:
  // The receiver's class and name and those of its parent (a plain QWidget says little alone),
  // kept without touching the objects again: class names are static, names are shared copies.
  struct Receiver {
    explicit Receiver(const QObject* o)
        : className(o->metaObject()->className()),
          name(o->objectName()),
          parentClassName(o->parent() ? o->parent()->metaObject()->className() : nullptr),
          parentName(o->parent() ? o->parent()->objectName() : QString()) {}

    std::string describe() const {
      const auto one = [](const char* cls, const QString& n) {
        std::string s = cls;
        if (!n.isEmpty()) s += "(" + n.toStdString() + ")";
        return s;
      };
      return one(className, name) + (parentClassName ? " in " + one(parentClassName, parentName) : std::string());
    }

    const char* className;
    QString name;
    const char* parentClassName;
    QString parentName;
  };

  int depth_ = 0;
};

long voluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// Counts the timer events of the whole process and notes when a watched window paints. Paint
// events of one pass (the window and its children, one after the other) count as one frame.
class EventCounter final : public QObject {
 public:
  EventCounter() { clock.start(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer) {
      ++timers;
      if (detail) ++timerReceivers[std::string(watched->metaObject()->className()) + " " +
                                   watched->objectName().toStdString() + " " +
                                   (watched->parent() ? watched->parent()->metaObject()->className() : "-")];
    } else if (event->type() == QEvent::Paint && watchedWindow && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->window() == watchedWindow) {
      const qint64 now = clock.nsecsElapsed();
      if (frames.empty() || now - lastPaint > kSamePass) frames.push_back(now);
      lastPaint = now;
    }
    return false;
  }

  static constexpr qint64 kSamePass = 3'000'000;  // ns
  QElapsedTimer clock;
  QWidget* watchedWindow = nullptr;
  long timers = 0;
  bool detail = qEnvironmentVariableIsSet("KESTRIN_BENCH_DETAIL");
  std::map<std::string, int> timerReceivers;
  std::vector<qint64> frames;  // ns on `clock`
  qint64 lastPaint = 0;
};

struct IdleFigures {
  double cpuShare;  // % of one core
  double timersPerSecond;
  double switchesPerSecond;
  long frames;
};

IdleFigures measureIdle(EventCounter& counter, double seconds) {
  const long timers0 = counter.timers;
  const std::size_t frames0 = counter.frames.size();
  const long switches0 = voluntarySwitches();
  const bench::CpuShare cpu = bench::cpuShareWhileRunning(seconds);
  // The measuring loop's own quit timer is one event.
  const long timers = counter.timers - timers0 - 1;
  return {cpu.percent(), static_cast<double>(timers) / seconds,
          static_cast<double>(voluntarySwitches() - switches0) / seconds,
          static_cast<long>(counter.frames.size() - frames0)};
}

void printIdle(const char* name, const IdleFigures& f) {
  std::printf("%-46s %8.3f %% %10.2f %10.2f %8ld\n", name, f.cpuShare, f.timersPerSecond, f.switchesPerSecond,
              f.frames);
  std::fflush(stdout);
}

// A pause in the frames this long ends a motion.
constexpr double kSettledPauseMs = 200;
// A gap this long between two frames left out at least one frame of a 60 Hz display.
constexpr double kMissedFrameGapMs = 25;

struct Motion {
  int frames = 0;
  double worstGapMs = 0;
  double worstWorkMs = 0;
  int missed = 0;  // gaps of kMissedFrameGapMs and more
};

// The rounds of one motion, summed up in one row: on a busy machine the worst gap is one unlucky
// moment, the count of gaps that missed a frame says how often it happened.
struct MotionRow {
  int fewest = 1 << 30;
  int most = 0;
  Motion worst;
  void add(const Motion& m) {
    fewest = std::min(fewest, m.frames);
    most = std::max(most, m.frames);
    worst.worstGapMs = std::max(worst.worstGapMs, m.worstGapMs);
    worst.worstWorkMs = std::max(worst.worstWorkMs, m.worstWorkMs);
    worst.missed += m.missed;
  }
  void print(const char* name) const {
    std::printf("%-46s %12d %12d %14.1f %14d %14.1f\n", name, fewest, most, worst.worstGapMs, worst.missed,
                worst.worstWorkMs);
    std::fflush(stdout);
  }
};

// Asks for a change, then notes the frames until none has come for `quiet` seconds.
Motion measureMotion(EventCounter& counter, const std::function<void()>& change, double quiet) {
  auto* app = static_cast<TimingApplication*>(QCoreApplication::instance());
  const std::size_t first = counter.frames.size();
  const qint64 start = counter.clock.nsecsElapsed();
  const qint64 request = threadCpuNs();
  change();
  app->longestNs = threadCpuNs() - request;
  app->longestWhat = "the request";
  // Waits until no frame has come for `quiet` seconds (at least that long after the request).
  for (;;) {
    runFor(0.05);
    const qint64 last = counter.frames.size() > first ? counter.frames.back() : start;
    if (static_cast<double>(counter.clock.nsecsElapsed() - last) / 1e9 >= quiet) break;
  }
  Motion m;
  m.worstWorkMs = static_cast<double>(app->longestNs) / 1e6;
  qint64 previous = start;
  if (counter.detail) {
    std::printf(" [longest %.1f ms: %s]", static_cast<double>(app->longestNs) / 1e6, app->longestWhat.c_str());
    for (std::size_t i = first; i < counter.frames.size(); ++i) std::printf(" %.1f", (counter.frames[i] - start) / 1e6);
    std::printf("\n");
  }
  for (std::size_t i = first; i < counter.frames.size(); ++i) {
    const double gap = static_cast<double>(counter.frames[i] - previous) / 1e6;
    // A pause this long after the motion's frames means it had settled: what follows is another
    // motion that happened to come in the wait, such as the idle head's move to the other side.
    if (i > first && gap >= kSettledPauseMs) break;
    m.worstGapMs = std::max(m.worstGapMs, gap);
    if (gap >= kMissedFrameGapMs) ++m.missed;
    previous = counter.frames[i];
    ++m.frames;
  }
  return m;
}

// The floor: the main thread sleeps to each beat of a 16 ms clock and notes when it wakes, as
// many beats as a motion has frames. What it shows is the machine's lateness alone.
Motion measureSleepingBeat(int beats) {
  Motion m;
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  const auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6; };
  double previous = ms(due);
  for (int i = 0; i < beats; ++i) {
    due.tv_nsec += 16'000'000;
    if (due.tv_nsec >= 1'000'000'000) {
      due.tv_nsec -= 1'000'000'000;
      ++due.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    timespec woke{};
    clock_gettime(CLOCK_MONOTONIC, &woke);
    const double gap = ms(woke) - previous;
    m.worstGapMs = std::max(m.worstGapMs, gap);
    if (gap >= kMissedFrameGapMs) ++m.missed;
    previous = ms(woke);
    ++m.frames;
  }
  return m;
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  using namespace kestrin;
  // As the application does: its windows' frames never wait on the X server.
  KestrinX11Application::prepare();
  TimingApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  EventCounter counter;
  app.installEventFilter(&counter);

  KestrinQtScreenProvider screens;
  test::FakeCompanionModel companion;
  KestrinToolbarController controller(companion, screens, Clock::system());
  controller.show();
  const QRect collapsed = controller.window()->geometry();
  controller.window()->hide();

  std::printf("The whole island on the real clock, idle for %.0f s per row (goal: collapsed under 0.2 %% of a core)\n",
              seconds);
  std::printf("%-46s %10s %10s %10s %8s\n", "shown", "CPU", "timers/s", "vcsw/s", "frames");

  {
    // The baseline: an empty frameless window of the collapsed island's size, at the same place.
    QWidget empty(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::BypassWindowManagerHint);
    empty.setGeometry(collapsed);
    empty.show();
    counter.watchedWindow = &empty;
    runFor(1.0);  // shown and settled
    printIdle("baseline: an empty window", measureIdle(counter, seconds));
    counter.watchedWindow = nullptr;
  }

  controller.show();
  counter.watchedWindow = controller.window();
  runFor(1.0);
  counter.timerReceivers.clear();
  printIdle("island idle, collapsed (blinks and moves)", measureIdle(counter, seconds));
  for (const auto& [name, count] : counter.timerReceivers) std::printf("  timer events: %5d %s\n", count, name.c_str());

  controller.setExpanded(true);
  runFor(1.0);
  counter.timerReceivers.clear();
  printIdle("island idle, expanded", measureIdle(counter, seconds / 2));
  for (const auto& [name, count] : counter.timerReceivers) std::printf("  timer events: %5d %s\n", count, name.c_str());
  controller.setExpanded(false);
  runFor(1.0);

  std::printf("\nExpanding and collapsing, %d rounds each (goal: no gap over 16 ms)\n", rounds);
  std::printf("%-46s %12s %12s %14s %14s %14s\n", "motion", "frames min", "frames max", "worst gap ms",
              "gaps >= 25 ms", "worst CPU ms");
  {
    MotionRow row;
    for (int i = 0; i < rounds; ++i) {
      row.add(measureSleepingBeat(23));
      runFor(0.1);
    }
    row.print("floor: the thread asleep on a 16 ms beat");
  }
  {
    // The baseline: an empty window of the expanded window's size, repainted on every frame of the
    // expansion's spring by the same animation driver.
    const QRect at = controller.window()->geometry();
    QWidget empty(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
    empty.setGeometry(at.center().x() - 230, at.top() + 300, 460, 264);
    empty.show();
    runFor(0.5);
    counter.watchedWindow = &empty;
    KestrinClockAnimationDriver driver(Clock::system());
    KestrinAnimatedValue value(driver, 0);
    std::vector<qint64> ticks;  // ns on counter.clock
    value.setOnChange([&](double) {
      if (counter.detail) ticks.push_back(counter.clock.nsecsElapsed());
      empty.update();
    });
    MotionRow row;
    for (int i = 0; i < rounds; ++i) {
      const double target = i % 2 == 0 ? 1 : 0;
      ticks.clear();
      const qint64 start = counter.clock.nsecsElapsed();
      row.add(measureMotion(counter, [&] { value.animateTo(target, KestrinAnimations::expansionSpring()); }, 0.4));
      if (counter.detail) {
        std::printf("  ticks:");
        for (const qint64 t : ticks) std::printf(" %.1f", static_cast<double>(t - start) / 1e6);
        std::printf("\n");
      }
    }
    row.print("baseline: an empty window on the same spring");
    counter.watchedWindow = controller.window();
  }
  MotionRow opening, closing;
  for (int i = 0; i < rounds; ++i) {
    opening.add(measureMotion(counter, [&] { controller.setExpanded(true); }, 0.4));
    runFor(0.5);
    // The collapse waits out the window's shrink after the panel has gone.
    closing.add(measureMotion(counter, [&] { controller.setExpanded(false); }, 0.5));
    runFor(0.5);
  }
  opening.print("expanding");
  closing.print("collapsing");
  destroyAllSpawned();
  return 0;
}
