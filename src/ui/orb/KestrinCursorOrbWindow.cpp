#include "ui/orb/KestrinCursorOrbWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "ui/KestrinX11Application.h"

namespace kestrin {

// Blended or not is decided once, before the X window exists: a window that is blended needs a
// visual with alpha.
KestrinCursorOrbWindow::KestrinCursorOrbWindow(const DesktopRect& screenFrame, std::shared_ptr<KestrinCursorOrbModel> model,
                                               ClockHandle clock)
    : KestrinClickThroughWindow(KestrinX11Application::compositorRunning()),
      screenFrame_(screenFrame),
      view_(new KestrinCursorOrbView(std::move(model), clock, this)) {
  blended_ = testAttribute(Qt::WA_TranslucentBackground);
  view_->setBlended(blended_);
  setFixedSize(view_->boxPoints(), view_->boxPoints());
  view_->setGeometry(rect());
  view_->setFrameListener([this](const KestrinCursorOrbView::Frame& f) { place(f); });
  place(view_->currentFrame());
}

KestrinCursorOrbWindow::~KestrinCursorOrbWindow() {
  view_->setFrameListener({});
}

KestrinCursorOrbWindowFactory KestrinCursorOrbWindow::factory(ClockHandle clock) {
  return [clock](const DesktopRect& frame, std::shared_ptr<KestrinCursorOrbModel> model) -> std::unique_ptr<KestrinCursorOrbWindowing> {
    if (!KestrinX11Application::connection()) return nullptr;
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
    setBoundingShape(shape);
    shape_ = std::move(shape);
    shaped_ = true;
  }
}

void KestrinCursorOrbWindow::orderFront() {
  place(view_->currentFrame());
  if (!isVisible()) show();
  raise();
}

void KestrinCursorOrbWindow::orderOut() { leaveScreen(); }

}  // namespace kestrin
