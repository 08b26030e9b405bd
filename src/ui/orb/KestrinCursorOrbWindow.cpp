#include "ui/orb/KestrinCursorOrbWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "ui/KestrinX11Application.h"

namespace kestrin {

KestrinCursorOrbWindow::KestrinCursorOrbWindow(const DesktopRect& screenFrame, std::shared_ptr<KestrinCursorOrbModel> model,
                                               ClockHandle clock)
    : screenFrame_(screenFrame), view_(new KestrinCursorOrbView(std::move(model), clock, this)) {
  view_->setFrameListener([this](const KestrinCursorOrbView::Frame& f) { place(f); });
  follow(compositorRunning());
}

void KestrinCursorOrbWindow::compositingChanged() { follow(compositorRunning()); }

void KestrinCursorOrbWindow::follow(bool blended) {
  blended_ = blended;
  view_->setBlended(blended_);
  setFixedSize(view_->boxPoints(), view_->boxPoints());
  view_->setGeometry(rect());
  // The box changed size about the same centre; a blended window is whole.
  if (blended_) clearBoundingShape();
  shaped_ = false;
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
  askCompositor();
  place(view_->currentFrame());
  if (!isVisible()) show();
  raise();
}

void KestrinCursorOrbWindow::orderOut() { leaveScreen(); }

}  // namespace kestrin
