/*
 * Draws a picture of a leaving panel that shrinks and fades as its progress falls. pictureAsShown
 * copies a widget's pixels out of its window's backing store; setLeaving stores that picture and
 * its place, setLeavingProgress drives the animation, and clearLeaving ends it.
 */
#include "ui/island/IslandBelowArea.h"

#include <QBackingStore>
#include <QPainter>
#include <algorithm>

namespace kestrin {

QImage IslandBelowArea::pictureAsShown(const QWidget& widget) {
  const QWidget* top = widget.window();
  QBackingStore* store = top->backingStore();
  if (!store || !widget.isVisible()) return {};
  QPaintDevice* device = store->paintDevice();
  // Only a backing store that paints into a QImage can be read this way; any other device gives a
  // null picture.
  if (!device || device->devType() != QInternal::Image) return {};
  const QImage& image = *static_cast<QImage*>(device);
  const QRect at(widget.mapTo(top, QPoint(0, 0)), widget.size());
  if (!top->rect().contains(at)) return {};
  const double ratio = image.devicePixelRatio();
  // Logical coordinates times the pixel ratio give the pixel rectangle: at ratio 2, a widget at
  // (10, 20) sized 100 x 50 is copied from (20, 40) sized 200 x 100.
  const QRect pixels(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)),
                     QSize(qRound(at.width() * ratio), qRound(at.height() * ratio)));
  if (!image.rect().contains(pixels)) return {};
  QImage copy = image.copy(pixels);
  copy.setDevicePixelRatio(ratio);
  return copy;
}

void IslandBelowArea::setLeaving(QImage picture, QRect at) {
  leaving_ = std::move(picture);
  leavingAt_ = at;
  update();
}

void IslandBelowArea::setLeavingProgress(double progress) {
  progress_ = progress;
  update();
}

// Progress 0 gives 0.02, 0.5 gives 0.51 and 1 gives 1; values outside 0..1 are clamped first.
double IslandBelowArea::scale() const { return 0.02 + 0.98 * std::clamp(progress_, 0.0, 1.0); }

QRectF IslandBelowArea::leavingRect() const {
  const double w = leavingAt_.width() * scale();
  return QRectF(leavingAt_.center().x() - w / 2, leavingAt_.top(), w, leavingAt_.height() * scale());
}

void IslandBelowArea::clearLeaving() {
  leaving_ = QImage();
  update();
}

void IslandBelowArea::paintEvent(QPaintEvent*) {
  if (leaving_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(std::clamp(progress_, 0.0, 1.0));
  // Translating to the top centre before scaling makes the picture shrink toward that point, the
  // same place leavingRect reports.
  p.translate(leavingAt_.center().x(), leavingAt_.top());
  p.scale(scale(), scale());
  p.drawImage(QRectF(-leavingAt_.width() / 2.0, 0, leavingAt_.width(), leavingAt_.height()), leaving_,
              QRectF(leaving_.rect()));
}

}  // namespace kestrin
