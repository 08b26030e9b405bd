#include "ui/overlay/KestrinListeningOverlayWindow.h"

#include <cmath>

#include "platform/display/X11OverlayWindow.h"
#include "platform/display/X11WindowPixels.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/overlay/KestrinListeningOverlayGeometry.h"
#include "ui/KestrinX11Application.h"

namespace kestrin {

KestrinListeningOverlayWindow::KestrinListeningOverlayWindow(ClockHandle clock)
    : capsule_(new KestrinListeningCapsuleView(clock, this)) {
  const QSize size = ListeningOverlayGeometry::kCapsuleSize.toSize();
  setFixedSize(size);
  capsule_->setGeometry(rect());
  if (xcb_connection_t* c = KestrinX11Application::connection()) {
    x11()->declareNoFrame();
    // The waveform's frames go straight into the window, past Qt's backing store and its wait
    // for the server before each repaint.
    pixels_ = std::make_unique<X11WindowPixels>(c, static_cast<std::uint32_t>(winId()));
    capsule_->setPixelWriter([this](const QRect& area, const QImage& image) {
      return isVisible() && pixels_->put({area.x(), area.y(), area.width(), area.height()}, image.constBits(),
                                         static_cast<int>(image.bytesPerLine()));
    });
  }
}

KestrinListeningOverlayWindow::~KestrinListeningOverlayWindow() = default;

KestrinListeningOverlayWindowFactory KestrinListeningOverlayWindow::factory(ClockHandle clock) {
  return [clock]() -> std::unique_ptr<KestrinListeningOverlayWindowing> {
    if (!KestrinX11Application::connection()) return nullptr;
    return std::make_unique<KestrinListeningOverlayWindow>(clock);
  };
}

void KestrinListeningOverlayWindow::moveTo(QPoint topLeft) {
  if (placed_ == topLeft) return;
  placed_ = topLeft;
  // The window manager never restacks an override-redirect window: a window raised since may
  // cover it, so it comes back on top as it moves. Shown, it moves on the server in one request
  // (Qt's own move asks the server about its frame each time); Qt follows from the server's
  // notice of the move.
  if (x11() && isVisible() && devicePixelRatioF() == 1.0) {
    x11()->moveAndRaise(topLeft.x(), topLeft.y());
    return;
  }
  move(topLeft);
  if (x11() && isVisible()) x11()->raise();
}

void KestrinListeningOverlayWindow::applyShape() {
  if (!x11()) return;
  capsule_->setBlended(compositorRunning());
  if (compositorRunning()) {
    clearBoundingShape();
    return;
  }
  const double ratio = devicePixelRatioF();
  const QRegion region = KestrinIslandWindow::regionOf(KestrinListeningCapsuleView::capsulePath(QSizeF(size()) * ratio));
  setBoundingShape(std::vector<QRect>(region.begin(), region.end()));
}

void KestrinListeningOverlayWindow::compositingChanged() { applyShape(); }

void KestrinListeningOverlayWindow::orderFront() {
  askCompositor();
  applyShape();
  if (!isVisible()) show();
  if (x11()) {
    x11()->setEmptyInputShape();
    x11()->raise();
  } else {
    raise();
  }
}

void KestrinListeningOverlayWindow::orderOut() { leaveScreen(); }

void KestrinListeningOverlayWindow::setCapsuleOpacity(double opacity) { capsule_->setCapsuleOpacity(opacity); }

void KestrinListeningOverlayWindow::setAudioPowerLevel(double level) { capsule_->setAudioPowerLevel(level); }

void KestrinListeningOverlayWindow::drawFrame() { capsule_->drawFrame(); }

bool KestrinListeningOverlayWindow::waveformDiffersAt(Clock::TimePoint when) const {
  return capsule_->barsDifferAt(when);
}

}  // namespace kestrin
