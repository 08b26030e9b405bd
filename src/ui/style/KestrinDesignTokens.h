#pragma once
// The one small set of named colours every window draws with, and the pointing-hand cursor of
// buttons. The colours are opaque sRGB unless their comment says otherwise; each is made once, on
// first use. Beside the named ones are the platform colours the views use without a name of ours
// (orange, red, the label hierarchy, the dark window background).

#include <QColor>
#include <QString>

class QWidget;

namespace kestrin {

// A colour from six hex digits, with or without "#", white space around ignored. Never fails:
// more digits keep the lowest six, fewer are the low digits ("FFF" is 0x000FFF), and a text that
// does not start with hex digits is black. There is no alpha channel.
QColor colorFromHex(const QString& hex);

namespace DS::Colors {

const QColor& surface2();
const QColor& surface3();
const QColor& borderSubtle();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& textOnAccent();  // white
const QColor& blue600();
const QColor& accent();  // blue600
const QColor& success();
const QColor& warning();
const QColor& warningText();
const QColor& overlayCursorBlue();
const QColor& islandSurface();
const QColor& islandRaised();
const QColor& islandHairline();  // white at opacity 0.08
const QColor& islandUserBubble();

}  // namespace DS::Colors

// The platform colours of a dark appearance.
namespace DS::SystemColors {

const QColor& orange();
const QColor& red();
const QColor& green();
const QColor& blue();
// The label hierarchy: white at falling opacities.
const QColor& labelPrimary();
const QColor& labelSecondary();
const QColor& labelTertiary();
const QColor& labelQuaternary();
const QColor& windowBackground();
const QColor& controlBackground();
const QColor& separator();

}  // namespace DS::SystemColors

// With true, the pointer over `widget` is the pointing hand; with false, the widget's own cursor.
// Only the cursor changes: clicks reach the widget as before.
void pointerCursor(QWidget* widget, bool isEnabled);

}  // namespace kestrin
