#pragma once
// Small pieces of look the titled windows' contents share: the monospaced font and label colours.

#include <QColor>
#include <QFont>

class QLabel;

namespace kestrin {

// The system's fixed-pitch family at `pixelSize` pixels and `weight`.
QFont monospacedFont(double pixelSize, QFont::Weight weight);
// Draws the label's text in `color`.
void setLabelColor(QLabel* label, const QColor& color);

}  // namespace kestrin
