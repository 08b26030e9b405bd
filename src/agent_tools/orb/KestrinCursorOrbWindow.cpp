#include "agent_tools/orb/KestrinCursorOrbWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/display/X11Compositor.h"

namespace kestrin {

namespace {

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

KestrinCursorOrbWindow::KestrinCursorOrbWindow(const DesktopRect& screenFrame, std::shared_ptr<KestrinCursorOrbModel> model,
                                               ClockHandle clock)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      screenFrame_(screenFrame),
      view_(new KestrinCursorOrbView(std::move(model), clock, this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Decided once, before the X window exists: a window that is blended needs a visual with alpha.
  blended_ = X11Compositor::running(x11Connection(), X11Compositor::defaultScreenNumber());
  if (blended_) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  view_->setBlended(blended_);
  setFixedSize(view_->boxPoints(), view_->boxPoints());
  view_->setGeometry(rect());
  x11_ = std::make_unique<X11OverlayWindow>(x11Connection(), static_cast<std::uint32_t>(winId()));
  x11_->setOverrideRedirect();
  x11_->setEmptyInputShape();
  view_->setFrameListener([this](const KestrinCursorOrbView::Frame& f) { place(f); });
  place(view_->currentFrame());
}

KestrinCursorOrbWindow::~KestrinCursorOrbWindow() {
  view_->setFrameListener({});
}

KestrinCursorOrbWindowFactory KestrinCursorOrbWindow::factory(ClockHandle clock) {
  return [clock](const DesktopRect& frame, std::shared_ptr<KestrinCursorOrbModel> model) -> std::unique_ptr<KestrinCursorOrbWindowing> {
    if (!x11Connection()) return nullptr;
    return std::make_unique<KestrinCursorOrbWindow>(frame, std::move(model), clock);
  };
}

double KestrinCursorOrbWindow::ratio() const {
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->geometry().topLeft() == QPoint(int(screenFrame_.x), int(screenFrame_.y))) return s->devicePixelRatio();
  }
  return 1.0;
}

void KestrinCursorOrbWindow::setScreenFrame(const DesktopRect& frame) {
  screenFrame_ = frame;
  place(view_->currentFrame());
}

void KestrinCursorOrbWindow::place(const KestrinCursorOrbView::Frame& f) {
  // Frames are in X pixels; Qt places windows in points that keep each screen's origin and
  // divide the distance from it by the screen's pixel ratio.
  const double r = ratio();
  const double half = view_->boxPoints() / 2.0;
  const QPoint topLeft(int(std::lround(screenFrame_.x + f.position.x() / r - half)),
                       int(std::lround(screenFrame_.y + f.position.y() / r - half)));
  if (pos() != topLeft) move(topLeft);
  if (blended_) return;  // whole: the compositor lets what lies around the orb show through
  std::vector<QRect> shape = KestrinCursorOrbView::shapeRectangles(f, r);
  if (!shaped_ || shape != shape_) {
    std::vector<X11Rect> rects;
    rects.reserve(shape.size());
    for (const QRect& q : shape) rects.push_back({q.x(), q.y(), q.width(), q.height()});
    x11_->setBoundingShape(rects);
    shape_ = std::move(shape);
    shaped_ = true;
  }
}

void KestrinCursorOrbWindow::orderFront() {
  place(view_->currentFrame());
  if (!isVisible()) show();
  raise();
}

void KestrinCursorOrbWindow::orderOut() {
  if (!isVisible()) return;
  hide();
  // The window is off the screen before the caller goes on (a screen grab must not find it).
  x11_->sync();
}

}  // namespace kestrin
