// Measures what the listening overlay costs in CPU on the real clock while it is shown and the
// pointer rests: the capsule's window on screen, the pointer asked for every 16 ms, the waveform
// redrawn at most 36 times a second. Next to it, in the same run: an empty window of the
// capsule's size (the baseline), the overlay shown while the status is not listening (no window,
// no polling), and the overlay listening with the level changing 20 times a second. Prints CPU
// time as a share of one core, the frames drawn and the pointer questions. The goal: shown and
// still under 1 % of a core.
//   bash scripts/desktop-session.sh run -- build/bench/overlay/bench_overlay_idle [seconds per row]

#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "fakes/ui/FakeCompanionModel.h"
#include "platform/display/X11PointerLocator.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "ui/KestrinListeningOverlay.h"
#include "ui/KestrinListeningOverlayWindow.h"
#include "ui/KestrinScreenProvider.h"

namespace kestrin {
namespace {

double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void runFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

class CountingPointer final : public PointerLocating {
 public:
  explicit CountingPointer(PointerLocating& real) : real_(real) {}
  std::optional<PointerPosition> pointerPosition() override {
    ++queries;
    return real_.pointerPosition();
  }
  int queries = 0;

 private:
  PointerLocating& real_;
};

// The overlay over the real window, screens and pointer, with a pointer that counts.
struct Overlay {
  Overlay()
      : animations(Clock::system()),
        real(x11Connection()),
        pointer(real),
        overlay(Clock::system(), animations, screens, pointer, KestrinListeningOverlayWindow::factory(Clock::system(), animations)) {}
  int frames() const {
    auto* w = static_cast<KestrinListeningOverlayWindow*>(overlay.window());
    return w ? w->capsule()->framesDrawn() : 0;
  }

  KestrinClockAnimationDriver animations;
  KestrinQtScreenProvider screens;
  X11PointerLocator real;
  CountingPointer pointer;
  test::FakeCompanionModel model;
  KestrinListeningOverlay overlay;
};

struct Counts {
  int frames = 0;
  int queries = 0;
};

struct Row {
  const char* name;
  // Sets the row up; returns what it has counted so far.
  std::function<std::function<Counts()>()> build;
};

void measure(const Row& row, double seconds) {
  const std::function<Counts()> counts = row.build();
  runFor(1.0);  // shown, faded in and settled
  const Counts before = counts();
  const double cpu0 = processSeconds();
  runFor(seconds);
  const double cpu = processSeconds() - cpu0;
  const Counts after = counts();
  std::printf("%-48s %9.3f %% %10.1f ms %8d %9d\n", row.name, 100.0 * cpu / seconds, cpu * 1000,
              after.frames - before.frames, after.queries - before.queries);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  using namespace kestrin;
  QApplication app(argc, argv);
  if (!x11Connection()) {
    std::printf("bench_overlay_idle: needs an X11 display\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  // The pointer rests in the middle of the first monitor.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")});
  std::printf("Listening overlay on the real clock, pointer still, %.0f s per row (goal: shown under 1 %% of a core)\n", seconds);
  std::printf("%-48s %11s %13s %8s %9s\n", "shown", "CPU", "CPU time", "frames", "pointer");
  std::unique_ptr<QWidget> empty;
  std::unique_ptr<Overlay> current;
  std::unique_ptr<QTimer> levels;
  const Row rows[] = {
      {"baseline: an empty window of the capsule's size",
       [&] {
         empty = std::make_unique<QWidget>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
         empty->setFixedSize(140, 34);
         empty->move(653, 408);
         empty->show();
         return std::function<Counts()>([] { return Counts{}; });
       }},
      {"a repeating 16 ms Qt timer that does nothing",
       [&] {
         empty.reset();
         levels = std::make_unique<QTimer>();
         levels->setTimerType(Qt::PreciseTimer);
         QObject::connect(levels.get(), &QTimer::timeout, [] {});
         levels->start(16);
         return std::function<Counts()>([] { return Counts{}; });
       }},
      {"the same, asking for the pointer at each",
       [&] {
         levels = std::make_unique<QTimer>();
         levels->setTimerType(Qt::PreciseTimer);
         auto pointer = std::make_shared<X11PointerLocator>(x11Connection());
         auto n = std::make_shared<int>(0);
         QObject::connect(levels.get(), &QTimer::timeout, [pointer, n] { *n += pointer->pointerPosition() ? 1 : 0; });
         levels->start(16);
         return std::function<Counts()>([n] { return Counts{0, *n}; });
       }},
      {"overlay shown, status not listening",
       [&] {
         levels.reset();
         current = std::make_unique<Overlay>();
         current->model.setRunStatus(KestrinRunStatus::transcribing());
         current->overlay.show(current->model);
         Overlay* o = current.get();
         return std::function<Counts()>([o] { return Counts{o->frames(), o->pointer.queries}; });
       }},
      {"overlay listening, pointer still, level steady",
       [&] {
         current = std::make_unique<Overlay>();
         current->model.setRunStatus(KestrinRunStatus::listening());
         current->model.setAudioLevel(0.2);
         current->overlay.show(current->model);
         Overlay* o = current.get();
         return std::function<Counts()>([o] { return Counts{o->frames(), o->pointer.queries}; });
       }},
      {"overlay listening, level changing 20 times a second",
       [&] {
         current = std::make_unique<Overlay>();
         current->model.setRunStatus(KestrinRunStatus::listening());
         current->overlay.show(current->model);
         Overlay* o = current.get();
         levels = std::make_unique<QTimer>();
         QObject::connect(levels.get(), &QTimer::timeout, [o] {
           static int n = 0;
           o->model.setAudioLevel(0.05 + 0.3 * ((++n) % 5) / 4.0);
         });
         levels->start(50);
         return std::function<Counts()>([o] { return Counts{o->frames(), o->pointer.queries}; });
       }},
  };
  for (const Row& row : rows) measure(row, seconds);
  levels.reset();
  current.reset();
  destroyAllSpawned();
  return 0;
}
