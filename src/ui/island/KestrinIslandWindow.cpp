#include "ui/island/KestrinIslandWindow.h"

#include <cmath>

#include "platform/display/X11CompositorWatcher.h"
#include "platform/display/X11FocusBroker.h"
#include "platform/display/X11OverlayWindow.h"
#include "support/KestrinLogging.h"
#include "ui/KestrinX11Application.h"

namespace kestrin {

namespace {

std::vector<X11Rect> toX11(const QRegion& region, double ratio) {
  std::vector<X11Rect> rects;
  for (const QRect& r : region) {
    // Whole device pixels that cover the rectangle.
    const int x0 = static_cast<int>(std::floor(r.x() * ratio));
    const int y0 = static_cast<int>(std::floor(r.y() * ratio));
    const int x1 = static_cast<int>(std::ceil((r.x() + r.width()) * ratio));
    const int y1 = static_cast<int>(std::ceil((r.y() + r.height()) * ratio));
    rects.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return rects;
}

}  // namespace

KestrinIslandWindow::KestrinIslandWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint |
                          Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_NoSystemBackground);
  // The island never becomes the active window by itself, and Qt shows tooltips only over the
  // active one: its buttons' and the approval title's tooltips show anyway.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  if (xcb_connection_t* c = KestrinX11Application::connection()) {
    x11_ = std::make_unique<X11OverlayWindow>(c, static_cast<std::uint32_t>(winId()));
    x11_->setOverrideRedirect();
    // Qt asks for a window's frame after every move and resize; an answer on the window itself
    // spares it a walk up the window tree, a round trip per step, at each expansion.
    x11_->declareNoFrame();
    focus_ = std::make_unique<X11FocusBroker>(c);
    // Between placements the window would otherwise keep the way of the last one: still cut
    // where a compositor has come to blend it, or still whole, black around the island, once
    // the compositor went.
    compositorWatcher_ = std::make_unique<X11CompositorWatcher>();
    std::string whyNot;
    if (!compositorWatcher_->start([this](bool) { compositorChanged(); }, &whyNot)) {
      qCWarning(kestrinUiLog) << "the island will not follow a compositor that comes or goes:" << whyNot.c_str();
      compositorWatcher_.reset();
    }
  }
}

KestrinIslandWindow::~KestrinIslandWindow() {
  if (focusLent_) endKeyboardFocus();
}

bool KestrinIslandWindow::hasX11Shape() const { return x11_ && x11_->hasShape(); }

void KestrinIslandWindow::place(const QRect& frame) {
  if (geometry() != frame) setGeometry(frame);
  if (!isVisible()) show();
  if (x11_) {
    compositing_ = KestrinX11Application::compositorRunning();
    applyRegions();
    x11_->raise();
  } else {
    raise();
  }
}

void KestrinIslandWindow::compositorChanged() {
  // The server's answer on the window's own connection, which the shapes below go over.
  const bool now = KestrinX11Application::compositorRunning();
  if (now == compositing_) return;
  compositing_ = now;
  applyRegions();
  if (onCompositingChanged) onCompositingChanged();
}

QRegion KestrinIslandWindow::regionOf(const QPainterPath& path) {
  QRegion region;
  for (const QPolygonF& polygon : path.toFillPolygons()) region += QRegion(polygon.toPolygon(), Qt::WindingFill);
  return region;
}

void KestrinIslandWindow::setInputRegion(std::optional<QRegion> region) {
  // The views report their regions on every layout pass; the X server hears only of changes.
  if (region == inputRegion_) return;
  inputRegion_ = std::move(region);
  applyRegions();
}

void KestrinIslandWindow::setPaintedRegion(std::optional<QRegion> region) {
  if (region == paintedRegion_) return;
  paintedRegion_ = std::move(region);
  applyRegions();
}

void KestrinIslandWindow::applyRegions() {
  if (!x11_) return;
  const double ratio = devicePixelRatioF();
  if (inputRegion_) {
    x11_->setInputShape(toX11(*inputRegion_, ratio));
  } else {
    x11_->setInputShape({{0, 0, static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio))}});
  }
  if (paintedRegion_ && !compositing_) {
    x11_->setBoundingShape(toX11(*paintedRegion_, ratio));
  } else {
    x11_->clearBoundingShape();
  }
}

void KestrinIslandWindow::beginKeyboardFocus() {
  if (!isVisible()) return;
  focusLent_ = true;
  if (focus_) {
    focus_->takeFocus(static_cast<std::uint32_t>(winId()));
  } else {
    activateWindow();
  }
}

void KestrinIslandWindow::endKeyboardFocus() {
  if (!focusLent_) return;
  focusLent_ = false;
  if (QWidget* f = focusWidget()) f->clearFocus();
  if (focus_) focus_->handBack();
}

}  // namespace kestrin
