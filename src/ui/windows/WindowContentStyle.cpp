/*
 * Shared drawing helpers for window contents: a fixed-pitch font builder, a label-colour wrapper
 * and a painter for a row's rounded translucent box.
 */
#include "ui/windows/WindowContentStyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cmath>

#include "ui/style/KestrinAppearance.h"

namespace kestrin {

QFont monospacedFont(double pixelSize, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  // Rounded to whole pixels and held at 1 or more: 0.4 gives 1, 12.6 gives 13.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(weight);
  return font;
}

void setLabelColor(QLabel* label, const QColor& color) { setTextColor(label, color); }

void paintRowBox(QWidget* widget) {
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half the 0.7 pen width so the outline stays inside the widget's rect.
  shape.addRoundedRect(QRectF(widget->rect()).adjusted(0.35, 0.35, -0.35, -0.35), 10, 10);
  p.fillPath(shape, QColor(0, 0, 0, static_cast<int>(0.12 * 255)));
  p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.1 * 255)), 0.7));
  p.drawPath(shape);
}

}  // namespace kestrin
