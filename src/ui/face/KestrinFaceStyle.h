#pragma once
// The colours and sizes the face and the island's small indicators draw with, in one place,
// taken from the interface's design tokens.

#include <QColor>

#include "ui/style/KestrinDesignTokens.h"

namespace kestrin::KestrinFaceStyle {

// The face's tint for every expression but sad and questioning: the primary label colour on the
// island's dark surface.
inline QColor primaryTint() { return DS::Colors::textPrimary(); }
// The tint of the sad face: the platform red of the dark appearance.
inline QColor sadTint() { return DS::SystemColors::red(); }
// The tint of the questioning face and its "?": the platform orange of the dark appearance.
inline QColor questioningTint() { return DS::SystemColors::orange(); }
// What the island is painted with, behind the face in the panel's header and behind the tray's
// indicators.
inline QColor islandSurface() { return DS::Colors::islandSurface(); }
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
