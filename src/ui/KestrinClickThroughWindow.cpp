#include "ui/KestrinClickThroughWindow.h"

#include <cstdint>
#include <string>

#include "platform/display/X11CompositorWatcher.h"
#include "platform/display/X11OverlayWindow.h"
#include "support/KestrinLogging.h"
#include "ui/KestrinX11Application.h"

namespace kestrin {

KestrinClickThroughWindow::KestrinClickThroughWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // A visual with alpha whether or not a compositor runs now: the visual cannot change once the X
  // window exists, and a compositor may come or go while it does.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  if (xcb_connection_t* c = KestrinX11Application::connection()) {
    x11_ = std::make_unique<X11OverlayWindow>(c, static_cast<std::uint32_t>(winId()));
    x11_->setOverrideRedirect();
    x11_->setEmptyInputShape();
    compositing_ = KestrinX11Application::compositorRunning();
    // Without it the window would keep the way of its last showing: whole and black around what
    // it draws once the compositor went, or cut where one has come to blend it.
    compositorWatcher_ = std::make_unique<X11CompositorWatcher>();
    std::string whyNot;
    if (!compositorWatcher_->start([this](bool) { askCompositor(); }, &whyNot)) {
      qCWarning(kestrinUiLog) << "a floating window will not follow a compositor that comes or goes:" << whyNot.c_str();
      compositorWatcher_.reset();
    }
  }
}

KestrinClickThroughWindow::~KestrinClickThroughWindow() = default;

void KestrinClickThroughWindow::askCompositor() {
  if (!x11_) return;
  // The server's answer on the window's own connection, which the shapes go over.
  const bool now = KestrinX11Application::compositorRunning();
  if (now == compositing_) return;
  compositing_ = now;
  compositingChanged();
}

void KestrinClickThroughWindow::setBoundingShape(const std::vector<QRect>& rectangles) {
  if (!x11_) return;
  std::vector<X11Rect> rects;
  rects.reserve(rectangles.size());
  for (const QRect& r : rectangles) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  x11_->setBoundingShape(rects);
}

void KestrinClickThroughWindow::clearBoundingShape() {
  if (x11_) x11_->clearBoundingShape();
}

void KestrinClickThroughWindow::leaveScreen() {
  if (!isVisible()) return;
  hide();
  if (x11_) x11_->sync();
}

}  // namespace kestrin
