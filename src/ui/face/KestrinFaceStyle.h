#pragma once
// The colours and sizes the face and the island's small indicators draw with, in one place.
// The colours are those of the interface's design tokens (named beside each); the face and the
// indicators use nothing else, so pointing these at the shared tokens changes every drawing.

#include <QColor>

namespace kestrin::KestrinFaceStyle {

// The face's tint for every expression but sad and questioning: the primary label colour on the
// island's dark surface (token DS.Colors.textPrimary, "#ECEEED").
inline QColor primaryTint() { return QColor(0xEC, 0xEE, 0xED); }
// The standard red of the dark appearance, the tint of the sad face (no token: the platform red).
inline QColor sadTint() { return QColor(0xFF, 0x45, 0x3A); }
// The standard orange of the dark appearance, the tint of the questioning face and its "?" (no
// token: the platform orange).
inline QColor questioningTint() { return QColor(0xFF, 0x9F, 0x0A); }
// What the island is painted with, behind the face in the panel's header and behind the tray's
// indicators (token DS.Colors.islandSurface, "#000000").
inline QColor islandSurface() { return QColor(0x00, 0x00, 0x00); }
// The indicators draw in white at fixed opacities (no token).
inline QColor indicatorWhite(double opacity) {
  QColor c(Qt::white);
  c.setAlphaF(float(opacity));
  return c;
}

// The face's box, in points.
inline constexpr double kFaceWidth = 54;
inline constexpr double kFaceHeight = 26;

}  // namespace kestrin::KestrinFaceStyle
