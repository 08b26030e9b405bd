// Measures what the listening overlay costs in CPU on the real clock while it is shown: the
// capsule's window on screen, the pointer's motion watched (the pointer asked for only after it
// moved), the waveform redrawn at most 36 times a second and only when its drawn bars change.
// Rows with the pointer still (the level steady, and changing 20 times a second) and with the
// pointer moving 125 times a second. Baselines in the same run: an empty window of the capsule's
// size, a bare repeating 16 ms Qt timer, that timer asking for the pointer at each tick (what
// following the pointer by polling costs), and the motion watcher alone with the pointer moving.
// Prints CPU time as a share of one core, the frames drawn, the pointer questions and the motion
// events read. The goal: shown with the pointer still and the level steady under 1 % of a core.
//   bash scripts/desktop-session.sh run -- build/bench/overlay/bench_overlay_idle [seconds per row]
// The pointer is moved by a second copy of this program (`--move-pointer`), whose CPU time is
// its own. KESTRIN_BENCH_ONLY=<text> runs only the rows whose name holds the text.

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "common/CpuShare.h"
#include "fakes/platform/FakePointerLocator.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "platform/display/X11PointerLocator.h"
#include "platform/display/X11PointerMotionWatcher.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "ui/overlay/KestrinListeningOverlay.h"
#include "ui/overlay/KestrinListeningOverlayWindow.h"
#include "ui/KestrinScreenProvider.h"

// After Qt: Xlib defines Bool, Status and the like as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrin {
namespace {

// Where the pointer rests, and the circle it runs round when it moves (on the first monitor).
constexpr int kRestX = 600;
constexpr int kRestY = 400;
constexpr int kCircleRadius = 150;
constexpr int kMovesPerSecond = 125;

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Moves the pointer round a circle through XTest, 125 times a second, until killed.
int movePointer() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  for (long step = 0;; ++step) {
    const double angle = 2 * M_PI * static_cast<double>(step) / kMovesPerSecond;  // a turn a second
    XTestFakeMotionEvent(display, -1, kRestX + static_cast<int>(std::lround(kCircleRadius * std::cos(angle))),
                         kRestY + static_cast<int>(std::lround(kCircleRadius * std::sin(angle))), CurrentTime);
    XFlush(display);
    usleep(1000000 / kMovesPerSecond);
  }
}

void restPointer() {
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(kRestX), QString::number(kRestY)});
}

// The overlay over the real window, screens, pointer and motion, with a pointer that counts.
struct Overlay {
  Overlay()
      : animations(Clock::system()),
        real(x11Connection()),
        pointer(real),
        overlay(Clock::system(), animations, screens, pointer, motion, KestrinListeningOverlayWindow::factory(Clock::system())) {}
  int frames() const {
    auto* w = static_cast<KestrinListeningOverlayWindow*>(overlay.window());
    return w ? w->capsule()->framesDrawn() : 0;
  }

  KestrinClockAnimationDriver animations;
  KestrinQtScreenProvider screens;
  X11PointerLocator real;
  test::CountingPointerLocator pointer;
  X11PointerMotionWatcher motion;
  test::FakeCompanionModel model;
  KestrinListeningOverlay overlay;
};

struct Counts {
  int frames = 0;
  int queries = 0;
  int motions = 0;
};

struct Row {
  const char* name;
  // Sets the row up; returns what it has counted so far.
  std::function<std::function<Counts()>()> build;
};

void measure(const Row& row, double seconds) {
  const std::function<Counts()> counts = row.build();
  bench::runFor(1.0);  // shown, faded in and settled
  const Counts before = counts();
  const bench::CpuShare cpu = bench::cpuShareWhileRunning(seconds);
  const Counts after = counts();
  std::printf("%-56s %8.3f %% %9.1f ms %7d %8d %8d\n", row.name, cpu.percent(), cpu.cpuMilliseconds(),
              after.frames - before.frames, after.queries - before.queries, after.motions - before.motions);
  std::fflush(stdout);
}

// A bare 16 ms timer asking for the pointer at each tick, counting the answers: the polling the
// overlay's motion watching replaces.
std::unique_ptr<QTimer> askPointerEvery16ms(std::shared_ptr<int>& answers) {
  auto timer = std::make_unique<QTimer>();
  timer->setTimerType(Qt::PreciseTimer);
  auto pointer = std::make_shared<X11PointerLocator>(x11Connection());
  answers = std::make_shared<int>(0);
  QObject::connect(timer.get(), &QTimer::timeout, [pointer, n = answers] { *n += pointer->pointerPosition() ? 1 : 0; });
  timer->start(16);
  return timer;
}

std::function<Counts()> overlayCounts(Overlay* o) {
  return [o] { return Counts{o->frames(), o->pointer.queries, o->motion.motionEventsRead()}; };
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  using namespace kestrin;
  if (argc > 1 && std::strcmp(argv[1], "--move-pointer") == 0) return movePointer();
  QApplication app(argc, argv);
  if (!x11Connection()) {
    std::printf("bench_overlay_idle: needs an X11 display\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  restPointer();
  std::printf("Listening overlay on the real clock, %.0f s per row (goal: shown, pointer still, level steady, under 1 %% of a core)\n",
              seconds);
  std::printf("%-56s %10s %12s %7s %8s %8s\n", "shown", "CPU", "CPU time", "frames", "pointer", "motions");
  std::unique_ptr<QWidget> empty;
  std::unique_ptr<Overlay> current;
  std::unique_ptr<QTimer> levels;
  std::unique_ptr<X11PointerMotionWatcher> watcher;
  std::unique_ptr<QProcess> mover;
  auto stopMoving = [&] {
    if (!mover) return;
    mover->kill();
    mover->waitForFinished(3000);
    mover.reset();
    restPointer();
  };
  auto startMoving = [&] {
    if (mover) return;
    mover = std::make_unique<QProcess>();
    mover->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--move-pointer")});
    mover->waitForStarted(3000);
  };
  auto listening = [&](double level) {
    current = std::make_unique<Overlay>();
    current->model.setRunStatus(KestrinRunStatus::listening());
    current->model.setAudioLevel(level);
    current->overlay.show(current->model);
    return overlayCounts(current.get());
  };
  const Row rows[] = {
      {"baseline: an empty window of the capsule's size",
       [&] {
         empty = std::make_unique<QWidget>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
         empty->setFixedSize(140, 34);
         empty->move(kRestX + 53, kRestY + 8);
         empty->show();
         return std::function<Counts()>([] { return Counts{}; });
       }},
      {"baseline: a repeating 16 ms Qt timer that does nothing",
       [&] {
         empty.reset();
         levels = std::make_unique<QTimer>();
         levels->setTimerType(Qt::PreciseTimer);
         QObject::connect(levels.get(), &QTimer::timeout, [] {});
         levels->start(16);
         return std::function<Counts()>([] { return Counts{}; });
       }},
      {"baseline: the same, asking for the pointer at each",
       [&] {
         std::shared_ptr<int> questions;
         levels = askPointerEvery16ms(questions);
         return std::function<Counts()>([questions] { return Counts{0, *questions, 0}; });
       }},
      {"overlay shown, status not listening",
       [&] {
         levels.reset();
         current = std::make_unique<Overlay>();
         current->model.setRunStatus(KestrinRunStatus::transcribing());
         current->overlay.show(current->model);
         return overlayCounts(current.get());
       }},
      {"overlay listening, pointer still, level steady", [&] { return listening(0.2); }},
      {"overlay listening, pointer still, silence", [&] { return listening(0); }},
      {"overlay listening, pointer still, level changing 20/s",
       [&] {
         const std::function<Counts()> counts = listening(0.05);
         Overlay* o = current.get();
         levels = std::make_unique<QTimer>();
         QObject::connect(levels.get(), &QTimer::timeout, [o] {
           static int n = 0;
           o->model.setAudioLevel(0.05 + 0.3 * ((++n) % 5) / 4.0);
         });
         levels->start(50);
         return counts;
       }},
      {"baseline: the motion watcher alone, pointer moving 125/s",
       [&] {
         levels.reset();
         current.reset();
         watcher = std::make_unique<X11PointerMotionWatcher>();
         auto n = std::make_shared<int>(0);
         X11PointerMotionWatcher* w = watcher.get();
         watcher->start([n] { ++*n; }, nullptr);
         startMoving();
         return std::function<Counts()>([w] { return Counts{0, 0, w->motionEventsRead()}; });
       }},
      {"baseline: 16 ms timer asking for the pointer, moving 125/s",
       [&] {
         watcher.reset();
         std::shared_ptr<int> questions;
         levels = askPointerEvery16ms(questions);
         startMoving();
         return std::function<Counts()>([questions] { return Counts{0, *questions, 0}; });
       }},
      {"overlay listening, pointer moving 125/s, level steady",
       [&] {
         levels.reset();
         startMoving();
         return listening(0.2);
       }},
  };
  // KESTRIN_BENCH_ONLY=<text> runs only the rows whose name holds it (for a profiler).
  const QString only = qEnvironmentVariable("KESTRIN_BENCH_ONLY");
  for (const Row& row : rows) {
    if (only.isEmpty() || QString::fromUtf8(row.name).contains(only)) measure(row, seconds);
  }
  stopMoving();
  levels.reset();
  current.reset();
  destroyAllSpawned();
  return 0;
}
