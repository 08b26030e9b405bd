/*
 * Draws a blurred black copy of a shape as its drop shadow. The shape is filled into an alpha
 * image with a margin of reach() on each side and blurred by blurAlphaPlane. The result is turned
 * into premultiplied black and cached with the shape's origin-relative form and the device pixel
 * ratio. Later paints with the same form and ratio just draw the cached picture at the shape's
 * current position and the style's offset.
 */
#include "ui/style/KestrinShadow.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "support/AlphaBlur.h"

namespace kestrin {

// Three standard deviations of a Gaussian with sigma r / 2 is 1.5 r, plus a pixel of slack. For
// example, radius 10 reaches 16 and radius 4 reaches 7.
double KestrinShadow::reach() const { return std::ceil(style_.radius * 1.5) + 1; }

void KestrinShadow::paint(QPainter& painter, const QPainterPath& shape, double opacity) {
  if (shape.isEmpty() || opacity <= 0 || style_.opacity <= 0) return;
  const QRectF bounds = shape.boundingRect();
  const QPainterPath form = shape.translated(-bounds.topLeft());
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const double margin = reach();
  // Only the form and the ratio are compared, so moving the shape reuses the picture; a changed
  // size or outline rebuilds it.
  if (picture_.isNull() || ratio != ratio_ || form != form_) {
    form_ = form;
    ratio_ = ratio;
    // The image covers the shape plus the margin on both sides, in device pixels. For example, a
    // 100-wide shape with radius 10 at ratio 2 is (100 + 32) × 2 = 264 pixels wide.
    const QSize pixels(static_cast<int>(std::ceil((bounds.width() + 2 * margin) * ratio)),
                       static_cast<int>(std::ceil((bounds.height() + 2 * margin) * ratio)));
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
      QPainter p(&alpha);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(ratio, ratio);
      p.translate(margin, margin);
      p.fillPath(form, Qt::black);
    }
    // The blur works in device pixels, so the standard deviation is radius / 2 scaled by the
    // ratio.
    blurAlphaPlane(alpha.bits(), alpha.width(), alpha.height(), static_cast<int>(alpha.bytesPerLine()),
                   style_.radius / 2 * ratio);
    // Black at the blurred coverage, premultiplied: the picture is the shadow itself.
    picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
      const uchar* in = alpha.constScanLine(y);
      auto* out = reinterpret_cast<QRgb*>(picture_.scanLine(y));
      for (int x = 0; x < pixels.width(); ++x) out[x] = qRgba(0, 0, 0, in[x]);
    }
    picture_.setDevicePixelRatio(ratio);
  }
  painter.save();
  painter.setOpacity(painter.opacity() * std::clamp(opacity, 0.0, 1.0) * style_.opacity);
  // The picture starts a margin above and to the left of the shape, and the style's offset then
  // shifts the whole shadow.
  painter.drawImage(bounds.topLeft() + style_.offset - QPointF(margin, margin), picture_);
  painter.restore();
}

}  // namespace kestrin
