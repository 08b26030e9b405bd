#include "ui/KestrinListeningOverlayWindow.h"

#include <QGuiApplication>
#include <cmath>

#include "platform/display/X11Compositor.h"
#include "platform/display/X11OverlayWindow.h"
#include "platform/display/X11WindowPixels.h"
#include "ui/KestrinIslandWindow.h"
#include "ui/KestrinListeningOverlayGeometry.h"

namespace kestrin {

namespace {

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

KestrinListeningOverlayWindow::KestrinListeningOverlayWindow(ClockHandle clock)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      capsule_(new KestrinListeningCapsuleView(clock, this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  const QSize size = ListeningOverlayGeometry::kCapsuleSize.toSize();
  setFixedSize(size);
  capsule_->setGeometry(rect());
  if (xcb_connection_t* c = x11Connection()) {
    x11_ = std::make_unique<X11OverlayWindow>(c, static_cast<std::uint32_t>(winId()));
    x11_->setOverrideRedirect();
    x11_->setEmptyInputShape();
    x11_->declareNoFrame();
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
    if (!x11Connection()) return nullptr;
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
  if (x11_ && isVisible() && devicePixelRatioF() == 1.0) {
    x11_->moveAndRaise(topLeft.x(), topLeft.y());
    return;
  }
  move(topLeft);
  if (x11_ && isVisible()) x11_->raise();
}

void KestrinListeningOverlayWindow::applyShape() {
  if (!x11_) return;
  compositing_ = X11Compositor::running(x11Connection(), X11Compositor::defaultScreenNumber());
  capsule_->setBlended(compositing_);
  if (compositing_) {
    x11_->clearBoundingShape();
    return;
  }
  const double ratio = devicePixelRatioF();
  const QRegion region = KestrinIslandWindow::regionOf(KestrinListeningCapsuleView::capsulePath(QSizeF(size()) * ratio));
  std::vector<X11Rect> rects;
  for (const QRect& r : region) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  x11_->setBoundingShape(rects);
}

void KestrinListeningOverlayWindow::orderFront() {
  applyShape();
  if (!isVisible()) show();
  if (x11_) {
    x11_->setEmptyInputShape();
    x11_->raise();
  } else {
    raise();
  }
}

void KestrinListeningOverlayWindow::orderOut() {
  if (!isVisible()) return;
  hide();
  // Off the screen before the caller goes on (a screen grab must not find it).
  if (x11_) x11_->sync();
}

void KestrinListeningOverlayWindow::setCapsuleOpacity(double opacity) { capsule_->setCapsuleOpacity(opacity); }

void KestrinListeningOverlayWindow::setAudioPowerLevel(double level) { capsule_->setAudioPowerLevel(level); }

void KestrinListeningOverlayWindow::drawFrame() { capsule_->drawFrame(); }

bool KestrinListeningOverlayWindow::waveformDiffersAt(Clock::TimePoint when) const {
  return capsule_->barsDifferAt(when);
}

}  // namespace kestrin
