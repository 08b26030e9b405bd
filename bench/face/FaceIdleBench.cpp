// Measures what the face and the island's indicators cost in CPU on the real clock, each shown
// in a real window for a while: an empty window of the same size (the baseline), the idle island
// collapsed (the head's eyes blinking every 3.2 to 6 s) and expanded (the neutral face of the
// panel header blinking every 4 s), the working face glancing, and the listening bars. Prints CPU time as a share of one
// core and the frames drawn. The goal: idle under 0.2 % of a core, blinks included.
//   bash scripts/desktop-session.sh run -- build/bench/face/bench_face_idle [seconds per row]

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "common/CpuShare.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "ui/face/IslandBlink.h"
#include "ui/face/IslandListeningBarsView.h"
#include "ui/face/KestrinFaceView.h"

namespace kestrin {
namespace {

using bench::runFor;

// The head's two eyes, squashed by its blink.
class HeadEyes final : public QWidget {
 public:
  explicit HeadEyes(QWidget* parent) : QWidget(parent) {
    setFixedSize(34, 24);
    blink = new IslandBlink(this, Clock::system());
  }
  IslandBlink* blink;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF eyes(width() / 2.0 - 8, height() / 2.0 - 2.25, 16, 4.5);
    p.setTransform(blink->transform(eyes));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(eyes.left(), eyes.top(), 4.5, 4.5));
    p.drawEllipse(QRectF(eyes.right() - 4.5, eyes.top(), 4.5, 4.5));
  }
};

struct Row {
  const char* name;
  // Fills the window; returns the frames drawn so far.
  std::function<std::function<int()>(QWidget*)> build;
};

void measure(const Row& row, double seconds) {
  auto window = std::make_unique<QWidget>();
  window->setFixedSize(460, 60);
  QPalette palette;
  palette.setColor(QPalette::Window, Qt::black);
  window->setPalette(palette);
  window->setAutoFillBackground(true);
  new QHBoxLayout(window.get());
  const std::function<int()> frames = row.build(window.get());
  window->show();
  runFor(1.0);  // shown and settled
  const int framesBefore = frames();
  const bench::CpuShare cpu = bench::cpuShareWhileRunning(seconds);
  const int drawn = frames() - framesBefore;
  std::printf("%-44s %9.3f %% %10.1f ms %8d\n", row.name, cpu.percent(), cpu.cpuMilliseconds(), drawn);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  using namespace kestrin;
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  std::printf("Face and indicators on the real clock, %.0f s per row (goal: idle under 0.2 %% of a core)\n", seconds);
  std::printf("%-44s %11s %13s %8s\n", "shown", "CPU", "CPU time", "frames");
  const Row rows[] = {
      {"baseline: an empty window", [](QWidget*) { return std::function<int()>([] { return 0; }); }},
      {"idle, collapsed: the head's blink",
       [](QWidget* w) {
         auto* head = new HeadEyes(w);
         w->layout()->addWidget(head);
         return std::function<int()>([head] { return head->blink->ticker().framesDrawn(); });
       }},
      {"idle, expanded: the neutral face's blink",
       [](QWidget* w) {
         auto* face = new KestrinFaceView(Clock::system(), w);
         face->setFixedSize(face->sizeHint());
         w->layout()->addWidget(face);
         return std::function<int()>([face] { return face->ticker().framesDrawn(); });
       }},
      {"working face (glancing)",
       [](QWidget* w) {
         auto* face = new KestrinFaceView(Clock::system(), w);
         face->setExpression(KestrinFaceExpression::working);
         face->setFixedSize(face->sizeHint());
         w->layout()->addWidget(face);
         return std::function<int()>([face] { return face->ticker().framesDrawn(); });
       }},
      {"listening bars (at most 36 frames a second)",
       [](QWidget* w) {
         auto* bars = new IslandListeningBarsView(Clock::system(), 0.4, false, w);
         bars->setFixedSize(104, 24);
         w->layout()->addWidget(bars);
         return std::function<int()>([bars] { return bars->ticker().framesDrawn(); });
       }},
  };
  for (const Row& row : rows) measure(row, seconds);
  destroyAllSpawned();
  return 0;
}
