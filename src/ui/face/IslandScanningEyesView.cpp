/*
 * Runs a glance loop while shown. showEvent snaps the look offset to the left and starts a glance
 * to the right. Each glance animates the offset, kicks the ticker and schedules the next glance
 * the other way after the hold. The loop ends when hideEvent clears scanning_ and cancels the
 * pending timer. Painting shifts both eyes by the offset at the current time.
 */
#include "ui/face/IslandScanningEyesView.h"

#include <QPainter>

#include "ui/face/KestrinFaceShapes.h"
#include "ui/face/KestrinFaceStyle.h"

namespace kestrin {

IslandScanningEyesView::IslandScanningEyesView(ClockHandle clock, QWidget* parent, Timings timings)
    : QWidget(parent),
      clock_(clock),
      timings_(timings),
      ticker_(clock, [this] { return look_.isMoving(now()); }, [this] { update(); }) {
  setAttribute(Qt::WA_TranslucentBackground);
}

IslandScanningEyesView::~IslandScanningEyesView() {
  // The pending timer's callback captures this, so it is cancelled before the view goes.
  if (pending_) clock_.cancel(*pending_);
}

void IslandScanningEyesView::setEyesOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

IslandScanningEyesView::TimePoint IslandScanningEyesView::now() const {
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

QSize IslandScanningEyesView::sizeHint() const {
  // Room for both eyes, the gap and the offset each way: 2×7 + 14 + 2×3 = 34 wide, 9 tall.
  return QSize(static_cast<int>(2 * kEyeSize + kEyeSpacing + 2 * kLookOffset), static_cast<int>(kEyeSize) + 2);
}

void IslandScanningEyesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  scanning_ = true;
  look_.jumpTo(-kLookOffset);
  glance(kLookOffset);
}

void IslandScanningEyesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  scanning_ = false;
  if (pending_) clock_.cancel(*pending_);
  pending_.reset();
  ticker_.stop();
}

// One glance, then the other way after the hold, for as long as the view is shown.
void IslandScanningEyesView::glance(double to) {
  look_.animateTo(to, now(), std::chrono::duration<double>(timings_.glance).count(),
                  KestrinFaceAnimation::Curve::easeInOut);
  ticker_.kick();
  pending_ = clock_.schedule(timings_.hold, [this, to] {
    pending_.reset();
    // Negating to alternates the direction: +3, then -3, then +3.
    if (scanning_) glance(-to);
  });
}

void IslandScanningEyesView::paintEvent(QPaintEvent*) {
  const double offset = look_.at(now());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(KestrinFaceStyle::indicatorWhite(0.92 * opacity_));
  const QPointF centre(width() / 2.0 + offset, height() / 2.0);
  // A dx of 10.5 puts each eye's centre half the gap plus half an eye from the middle, leaving 14
  // between their edges.
  const double dx = kEyeSpacing / 2 + kEyeSize / 2;
  p.drawPath(KestrinFaceShapes::capsule(centre - QPointF(dx, 0), kEyeSize, kEyeSize));
  p.drawPath(KestrinFaceShapes::capsule(centre + QPointF(dx, 0), kEyeSize, kEyeSize));
}

}  // namespace kestrin
