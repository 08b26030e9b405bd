#pragma once
// The application-wide look: a dark palette whatever the desktop's theme says, the interface
// font, a style that shows tooltips at once, and a process that keeps running with no window
// open (the island and the overlay are not "last windows" whose closing should end it).

#include <QColor>
#include <QPalette>

class QApplication;
class QWidget;

namespace kestrin {

// The dark palette every window uses.
QPalette kestrinDarkPalette();

// Applies the palette, the font and the style to `app`, and keeps it running when its last
// window closes. Call once, after the application is made and before the first window.
void applyKestrinAppearance(QApplication& app);

// Draws the widget's text, shown and edited, in `color`.
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace kestrin
