#include "ui/KestrinClickThroughWindow.h"

#include <cstdint>

#include "platform/display/X11OverlayWindow.h"
#include "ui/KestrinX11Application.h"

namespace kestrin {

KestrinClickThroughWindow::KestrinClickThroughWindow(bool translucent)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  if (translucent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  } else {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  if (xcb_connection_t* c = KestrinX11Application::connection()) {
    x11_ = std::make_unique<X11OverlayWindow>(c, static_cast<std::uint32_t>(winId()));
    x11_->setOverrideRedirect();
    x11_->setEmptyInputShape();
  }
}

KestrinClickThroughWindow::~KestrinClickThroughWindow() = default;

void KestrinClickThroughWindow::setBoundingShape(const std::vector<QRect>& rectangles) {
  if (!x11_) return;
  std::vector<X11Rect> rects;
  rects.reserve(rectangles.size());
  for (const QRect& r : rectangles) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  x11_->setBoundingShape(rects);
}

void KestrinClickThroughWindow::leaveScreen() {
  if (!isVisible()) return;
  hide();
  if (x11_) x11_->sync();
}

}  // namespace kestrin
