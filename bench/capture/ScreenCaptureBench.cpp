// The capture of the display under the pointer on a 1920x1080 monitor: the grab on its own (with
// no own window on the monitor, and with one that must be hidden), the call to PNG bytes (long
// edge 1568) and the call to JPEG (long edge 1280, quality 0.8), each the median of 10 runs,
// next to a bare X GetImage of the same monitor on a plain connection in the same run, so the
// ratio shows what hiding, scaling and encoding add. Needs an X display with the left monitor at
// 1920x1080+0+0 (scripts/bench.sh runs it in the headless session).
//
// With --pattern-window the binary shows, as another program, a window over the monitor full of
// text and gradients, so the encoders see a screen like a real one rather than a flat colour.

#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <vector>

#include "agent_tools/capture/CompanionScreenCaptureUtility.h"
#include "platform/display/X11ScreenGrabber.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"

namespace {

using namespace kestrin;

constexpr int kRuns = 10;
const QRect kMonitor(0, 0, 1920, 1080);

class PatternWindow : public QWidget {
 public:
  PatternWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(30, 60, 120));
    g.setColorAt(1, QColor(230, 200, 160));
    p.fillRect(rect(), g);
    p.setPen(Qt::black);
    for (int y = 14, line = 0; y < height(); y += 16, ++line) {
      p.fillRect(QRect(40, y - 12, width() - 80, 14), line % 7 == 0 ? QColor(255, 255, 255, 200) : QColor(250, 250, 245));
      p.drawText(44, y, QStringLiteral("%1  The quick brown fox jumps over the lazy dog; 0123456789 %2 — capture bench line")
                            .arg(line, 4).arg(line * 7919 % 100003));
    }
  }
};

// The median time of run; between (not timed) runs after each one.
double medianMs(const std::function<void()>& run, const std::function<void()>& between = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    if (i) between();
    QElapsedTimer t;
    t.start();
    run();
    times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

int runPatternWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  PatternWindow window;
  window.setGeometry(kMonitor);
  window.show();
  test::runUntil([&] { return window.isVisible(); });
  std::cout << "ready" << std::endl;
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--pattern-window") return runPatternWindow(argc, argv);
  QApplication app(argc, argv);
  xcb_connection_t* bare = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(bare)) {
    std::fprintf(stderr, "no X display: run inside scripts/desktop-session.sh\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(bare)).data->root;

  QProcess pattern;
  pattern.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--pattern-window")});
  test::runUntil([&] { return pattern.canReadLine() && pattern.readLine().startsWith("ready"); });
  test::runUntil([] { return false; }, std::chrono::milliseconds(300));  // let it paint
  xcb_warp_pointer(bare, XCB_NONE, root, 0, 0, 0, 0, 600, 400);
  xcb_flush(bare);

  auto grabber = std::make_shared<X11ScreenGrabber>();
  CompanionScreenCaptureUtility utility(grabber);
  bool ok = true;

  const double bareMs = medianMs([&] {
    auto* reply = xcb_get_image_reply(bare, xcb_get_image(bare, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1920, 1080, ~0u), nullptr);
    ok = ok && reply;
    std::free(reply);
  });
  const double grabMs = medianMs([&] {
    const ScreenGrab g = test::runTask(grabber->grabWithoutOwnWindows(kMonitor, {}));
    ok = ok && g.image && g.hiddenWindows == 0;
  });
  qint64 pngBytes = 0, jpegBytes = 0;
  const double pngMs = medianMs([&] {
    const auto shot = test::runTask(utility.captureCursorScreenAsPNG(1568, {}));
    ok = ok && shot.png;
    if (shot.png) pngBytes = shot.png->size();
  });
  const double jpegMs = medianMs([&] {
    const auto shot = test::runTask(utility.captureCursorScreenAsJPEG({}));
    ok = ok && shot.capture;
    if (shot.capture) jpegBytes = shot.capture->imageData.size();
  });

  // One window of this process over the monitor (like the island): it is hidden for each grab,
  // and the grab waits for the pattern window below to repaint.
  QWidget own(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  own.setStyleSheet(QStringLiteral("background: #ff00ff"));
  own.setGeometry(760, 0, 400, 120);
  own.show();
  test::runUntil([] { return false; }, std::chrono::milliseconds(300));
  int blackedOut = 0;
  const double hiddenMs = medianMs([&] {
    const ScreenGrab g = test::runTask(grabber->grabWithoutOwnWindows(kMonitor, {}));
    ok = ok && g.image && g.hiddenWindows == 1;
    blackedOut += g.blackedOutPixels;
  }, [] { test::runUntil([] { return false; }, std::chrono::milliseconds(50)); });  // the own window repaints
  const double jpegHiddenMs = medianMs([&] {
    const auto shot = test::runTask(utility.captureCursorScreenAsJPEG({}));
    ok = ok && shot.capture;
  }, [] { test::runUntil([] { return false; }, std::chrono::milliseconds(50)); });

  std::printf("1920x1080 monitor, median of %d runs each\n", kRuns);
  std::printf("%-44s %10s %10s %12s\n", "step", "ms", "x bare", "bytes");
  const auto row = [&](const char* name, double ms, qint64 bytes) {
    std::printf("%-44s %10.1f %9.1fx %12s\n", name, ms, bareMs > 0 ? ms / bareMs : 0.0,
                bytes ? QByteArray::number(bytes).constData() : "");
  };
  row("bare X GetImage (baseline)", bareMs, 1920 * 1080 * 4);
  row("grab, no own window on the monitor", grabMs, 0);
  row("grab, one own window hidden", hiddenMs, 0);
  row("PNG call (1568x882)", pngMs, pngBytes);
  row("JPEG call (1280x720, quality 0.8)", jpegMs, jpegBytes);
  row("JPEG call, one own window hidden", jpegHiddenMs, 0);
  if (blackedOut) std::printf("blacked-out pixels over the runs: %d (the pattern window did not repaint in time)\n", blackedOut);

  pattern.terminate();
  pattern.waitForFinished(3000);
  xcb_disconnect(bare);
  destroyAllSpawned();
  if (!ok) std::fprintf(stderr, "a capture failed\n");
  return ok ? 0 : 1;
}
