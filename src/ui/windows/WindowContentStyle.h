#pragma once
// Small pieces of look the titled windows' contents share: the monospaced font, label colours and
// the rounded box behind a row.

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace kestrin {

// The system's fixed-pitch family at `pixelSize` pixels and `weight`.
QFont monospacedFont(double pixelSize, QFont::Weight weight);
// Draws the label's text in `color`.
void setLabelColor(QLabel* label, const QColor& color);
// Paints the widget as a row's box: rounded, filled with black at 0.12 and outlined with white at
// 0.1. Called from its paintEvent.
void paintRowBox(QWidget* widget);

}  // namespace kestrin
