/*
 * Defines the named colours as functions that each build their QColor once, on first call, as a
 * function-local static and return a reference to it. Hex-coded colours pass through colorFromHex,
 * which parses the digits into a 64-bit number and keeps its low 24 bits as red, green and blue.
 * Translucent shades come from a helper that sets only the alpha of white. pointerCursor switches
 * a widget between the pointing-hand cursor and its own.
 */
#include "ui/style/KestrinDesignTokens.h"

#include <QWidget>
#include <cstdint>
#include <limits>

namespace kestrin {

namespace {

// Returns -1 for any non-hex character, which is what ends the digit loop in colorFromHex.
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

QColor white(double opacity) {
  QColor c(255, 255, 255);
  // Only the alpha changes; for example, opacity 0.08 gives an alpha of about 20 out of 255.
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

}  // namespace

QColor colorFromHex(const QString& hex) {
  QString text = hex.trimmed();
  // Every "#" is removed, not just a leading one.
  text.remove(QLatin1Char('#'));
  // Read as one unsigned 64-bit hex number: an optional "0x", then digits up to the first
  // non-digit. A number too large for 64 bits saturates.
  qsizetype i = 0;
  // "0x" is skipped only when a hex digit follows it. "0x" alone stops the loop at the "x" and
  // yields black.
  if (text.size() >= 3 && text[0] == QLatin1Char('0') && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')) &&
      hexDigit(text[2]) >= 0) {
    i = 2;
  }
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hexDigit(text[i]);
    if (d < 0) break;
    // The check runs before the shift: if four more bits would overflow, the value becomes all
    // ones and parsing stops. All ones has low 24 bits of FFFFFF, so seventeen or more digits give
    // white.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
      value = std::numeric_limits<std::uint64_t>::max();
      break;
    }
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  // For example, "#202221" parses to 0x202221, giving red 32, green 34 and blue 33. "FFF" parses
  // to 0x000FFF, giving red 0, green 15 and blue 255.
  return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF));
}

namespace DS::Colors {

// Each expansion is its own function with its own static. C++ guarantees the static is initialised
// exactly once, even if the first calls race.
#define KESTRIN_HEX_COLOR(name, hex)          \
  const QColor& name() {                      \
    static const QColor c = colorFromHex(hex); \
    return c;                                 \
  }

KESTRIN_HEX_COLOR(surface2, QStringLiteral("#202221"))
KESTRIN_HEX_COLOR(surface3, QStringLiteral("#272A29"))
KESTRIN_HEX_COLOR(borderSubtle, QStringLiteral("#373B39"))
KESTRIN_HEX_COLOR(textPrimary, QStringLiteral("#ECEEED"))
KESTRIN_HEX_COLOR(textSecondary, QStringLiteral("#ADB5B2"))
KESTRIN_HEX_COLOR(textTertiary, QStringLiteral("#6B736F"))
KESTRIN_HEX_COLOR(blue600, QStringLiteral("#2563eb"))
KESTRIN_HEX_COLOR(success, QStringLiteral("#34D399"))
KESTRIN_HEX_COLOR(warning, QStringLiteral("#FFB224"))
KESTRIN_HEX_COLOR(warningText, QStringLiteral("#F1A10D"))
KESTRIN_HEX_COLOR(overlayCursorBlue, QStringLiteral("#3380FF"))
KESTRIN_HEX_COLOR(islandSurface, QStringLiteral("#000000"))
KESTRIN_HEX_COLOR(islandRaised, QStringLiteral("#111214"))
KESTRIN_HEX_COLOR(islandUserBubble, QStringLiteral("#1C1D1F"))

const QColor& textOnAccent() {
  static const QColor c = white(1.0);
  return c;
}

// accent returns the very object blue600 holds, so the two always stay identical.
const QColor& accent() { return blue600(); }

const QColor& islandHairline() {
  static const QColor c = white(0.08);
  return c;
}

}  // namespace DS::Colors

namespace DS::SystemColors {

KESTRIN_HEX_COLOR(orange, QStringLiteral("#FF9F0A"))
KESTRIN_HEX_COLOR(red, QStringLiteral("#FF453A"))
KESTRIN_HEX_COLOR(green, QStringLiteral("#30D158"))
KESTRIN_HEX_COLOR(blue, QStringLiteral("#0A84FF"))
KESTRIN_HEX_COLOR(windowBackground, QStringLiteral("#1E1E1E"))
KESTRIN_HEX_COLOR(controlBackground, QStringLiteral("#2A2A2A"))

#undef KESTRIN_HEX_COLOR

const QColor& labelPrimary() {
  static const QColor c = white(0.85);
  return c;
}
const QColor& labelSecondary() {
  static const QColor c = white(0.55);
  return c;
}
const QColor& labelTertiary() {
  static const QColor c = white(0.25);
  return c;
}
const QColor& labelQuaternary() {
  static const QColor c = white(0.10);
  return c;
}
const QColor& separator() {
  static const QColor c = white(0.10);
  return c;
}

}  // namespace DS::SystemColors

// A null widget is ignored. With false, unsetCursor drops the override, so the widget shows
// whatever cursor it would inherit.
void pointerCursor(QWidget* widget, bool isEnabled) {
  if (!widget) return;
  if (isEnabled) {
    widget->setCursor(Qt::PointingHandCursor);
  } else {
    widget->unsetCursor();
  }
}

}  // namespace kestrin
