// The faces and the indicators in a real window on the X server, on the real clock: what they
// draw, that the moving ones move and the still ones stop drawing. Screenshots go to
// $KESTRIN_BUILD_DIR/face-screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QWidget>
#include <memory>
#include <vector>

#include "support/Clock.h"
#include "support/EventLoop.h"
#include "ui/face/IslandApprovalPulseModifier.h"
#include "ui/face/IslandBlink.h"
#include "ui/face/IslandListeningBarsView.h"
#include "ui/face/IslandScanningEyesView.h"
#include "ui/face/KestrinFacePainter.h"
#include "ui/face/KestrinFaceStyle.h"
#include "ui/face/KestrinFaceView.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using E = KestrinFaceExpression;

// The condition never holds, so this spins the event loop for the whole of d while real-clock
// timers fire and widgets repaint.
void wait(std::chrono::milliseconds d) { test::runUntil([] { return false; }, d); }

// Creates the folder if needed. The result of image.save is not checked, so a screenshot that
// cannot be written does not fail a test.
void save(const QImage& image, const QString& name) {
  const QString dir = qEnvironmentVariable("KESTRIN_BUILD_DIR") + QStringLiteral("/face-screenshots");
  QDir().mkpath(dir);
  image.save(dir + QLatin1Char('/') + name);
}

// Grabs from the screen, so the image is what the window system shows. x() and y() are relative to
// the parent, which lines up with the top-level window only because every widget grabbed here is a
// direct child of window.
QImage grab(QWidget* w) {
  return w->screen()->grabWindow(w->window()->winId(), w->x(), w->y(), w->width(), w->height()).toImage();
}

// Counts pixels whose red, green and blue each lie strictly within tolerance of c, ignoring alpha.
// With c = (235, 235, 235) and tolerance 25, a channel counts from 211 to 255.
int pixelsNear(const QImage& image, const QColor& c, int tolerance = 40) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) < tolerance && std::abs(p.green() - c.green()) < tolerance &&
          std::abs(p.blue() - c.blue()) < tolerance)
        ++n;
    }
  return n;
}

// The head's two small eyes, squashed by the blink; remembers the flattest height it drew.
class HeadEyes final : public QWidget {
 public:
  explicit HeadEyes(QWidget* parent) : QWidget(parent) { setFixedSize(34, 24); }
  // Left null, the eyes are drawn unsquashed.
  IslandBlink* blink = nullptr;
  // Starts fully open at 1 and only goes down, so after the waits it holds the smallest height
  // factor any painted frame used.
  double flattest = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::Antialiasing);
    // Two 4.5-point dots at the ends of a 16 x 4.5 band centred in the widget. At 34 x 24 the band
    // runs from (9, 9.75) to (25, 14.25).
    const QRectF eyes(width() / 2.0 - 8, height() / 2.0 - 2.25, 16, 4.5);
    if (blink) {
      p.setTransform(blink->transform(eyes));
      // Sampled at paint time on the real clock, so only a shut moment that a frame actually
      // painted lowers flattest.
      flattest = std::min(flattest, blink->heightFactorAt(std::chrono::steady_clock::now()));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(eyes.left(), eyes.top(), 4.5, 4.5));
    p.drawEllipse(QRectF(eyes.right() - 4.5, eyes.top(), 4.5, 4.5));
  }
};

class FaceDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Kestrin faces"));
    QPalette palette;
    palette.setColor(QPalette::Window, KestrinFaceStyle::islandSurface());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto* grid = new QGridLayout(window.get());
    grid->setSpacing(12);
    int column = 0;
    // One face per expression in row 0, in the order of kAllFaceExpressions. The last test picks
    // faces by that index.
    for (E e : kAllFaceExpressions) {
      auto* face = new KestrinFaceView(Clock::system(), window.get());
      face->setFaceScale(1.6);  // as on the onboarding page
      face->setExpression(e);
      face->setAudioLevel(0.6);
      // Fixing the size to the hint lets the 1.6 scale decide how big the widget is.
      face->setFixedSize(face->sizeHint());
      grid->addWidget(face, 0, column++);
      faces.push_back(face);
    }
    small = new KestrinFaceView(Clock::system(), window.get());
    small->setFaceScale(0.56);  // as in the settings header
    small->setFixedSize(34, 20);
    grid->addWidget(small, 1, 0);
    // Row 1 holds the live bars at level 0.5, the calm bars at the calm level, the plain scanning
    // eyes, the eyes under the approval pulse and the blinking head.
    liveBars = new IslandListeningBarsView(Clock::system(), 0.5, false, window.get());
    liveBars->setFixedSize(104, 24);
    grid->addWidget(liveBars, 1, 1);
    calmBars = new IslandListeningBarsView(Clock::system(), IslandListeningBarsView::kCalmLevel, true, window.get());
    calmBars->setFixedSize(104, 24);
    grid->addWidget(calmBars, 1, 2);
    eyes = new IslandScanningEyesView(Clock::system(), window.get());
    eyes->setFixedSize(104, 24);
    grid->addWidget(eyes, 1, 3);
    approvalEyes = new IslandScanningEyesView(Clock::system(), window.get());
    approvalEyes->setFixedSize(104, 24);
    approvalEyes->setEyesOpacity(0.55);
    pulse = new IslandApprovalPulseModifier(approvalEyes, Clock::system());
    grid->addWidget(approvalEyes, 1, 4);
    head = new HeadEyes(window.get());
    // A quick blink so the test sees one in a moment; the waits between are the random source's.
    head->blink = new IslandBlink(head, Clock::system(), [](double, double) { return 0.3; });
    grid->addWidget(head, 1, 5);
    window->move(100, 100);
    window->show();
    // Waits up to 5 s for the window to be exposed and fails SetUp otherwise. The extra 300 ms
    // lets the first frames paint.
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }, 5s));
    wait(300ms);
  }

  // The widgets below are Qt children of window and are deleted with it, not separately.
  std::unique_ptr<QWidget> window;
  std::vector<KestrinFaceView*> faces;
  KestrinFaceView* small = nullptr;
  IslandListeningBarsView* liveBars = nullptr;
  IslandListeningBarsView* calmBars = nullptr;
  IslandScanningEyesView* eyes = nullptr;
  IslandScanningEyesView* approvalEyes = nullptr;
  IslandApprovalPulseModifier* pulse = nullptr;
  HeadEyes* head = nullptr;
};

// Each face needs more than 150 pixels near its tint. The small face, a fraction of the size,
// needs only 10, within a looser tolerance of 60.
TEST_F(FaceDesktopTest, EachFaceIsDrawnInItsTint) {
  save(window->screen()->grabWindow(window->winId()).toImage(), QStringLiteral("gallery.png"));
  for (KestrinFaceView* face : faces) {
    const QImage shot = grab(face);
    const QString name = faceExpressionName(face->expression());
    save(shot, QStringLiteral("face-%1.png").arg(name));
    EXPECT_GT(pixelsNear(shot, KestrinFacePainter::tint(face->expression())), 150) << name.toStdString();
  }
  EXPECT_GT(pixelsNear(grab(small), KestrinFaceStyle::primaryTint(), 60), 10);
  EXPECT_GT(pixelsNear(grab(liveBars), QColor(235, 235, 235), 25), 40);
  EXPECT_GT(pixelsNear(grab(eyes), QColor(235, 235, 235), 25), 40);
}

// Grabs taken 250 ms apart must differ pixel for pixel, which fails if an indicator's frames
// stopped.
TEST_F(FaceDesktopTest, TheIndicatorsMoveOnTheRealClock) {
  const QImage bars1 = grab(liveBars), calm1 = grab(calmBars), eyes1 = grab(eyes);
  wait(250ms);
  const QImage bars2 = grab(liveBars), calm2 = grab(calmBars), eyes2 = grab(eyes);
  EXPECT_NE(bars1, bars2);
  EXPECT_NE(calm1, calm2);
  EXPECT_NE(eyes1, eyes2);
  save(bars2, QStringLiteral("bars-live.png"));
  save(calm2, QStringLiteral("bars-calm.png"));
  save(eyes2, QStringLiteral("eyes.png"));
  // The approval eyes fade and come back.
  EXPECT_TRUE(pulse->isPulsing());
  QElapsedTimer t;
  t.start();
  double faintest = 1;
  // opacityAt is read directly every 50 ms for 1.3 s, and its faintest reading must fall below
  // 0.5.
  while (t.elapsed() < 1300) {
    faintest = std::min(faintest, pulse->opacityAt(std::chrono::steady_clock::now()));
    wait(50ms);
  }
  EXPECT_LT(faintest, 0.5);
  // The head blinked (the test's source waits 0.3 s), and the frames drew it shut.
  EXPECT_LT(head->flattest, 0.2);
}

// Roughly 0.5 s after showing (300 ms in SetUp plus 200 ms), well before the neutral face's first
// blink, only the working face's glance should keep its frames going.
TEST_F(FaceDesktopTest, StillFacesStopDrawingAndTheGlanceKeepsGoing) {
  wait(200ms);
  for (KestrinFaceView* face : faces) {
    const E e = face->expression();
    const bool moves = e == E::working;
    EXPECT_EQ(face->ticker().isTicking(), moves) << faceExpressionName(e).toStdString();
  }
  // A still face draws nothing more.
  KestrinFaceView* happy = faces.at(5);
  ASSERT_EQ(happy->expression(), E::happy);
  // The frame count must not grow over 500 ms, because a still face schedules no frames.
  const int drawn = happy->ticker().framesDrawn();
  wait(500ms);
  EXPECT_EQ(happy->ticker().framesDrawn(), drawn);
  // The working face's eyes are somewhere else half a second later.
  KestrinFaceView* working = faces.at(3);
  // A glance takes 1.15 s, so 500 ms later the eyes have moved.
  const QImage a = grab(working);
  wait(500ms);
  EXPECT_NE(a, grab(working));
}

}  // namespace
}  // namespace kestrin
