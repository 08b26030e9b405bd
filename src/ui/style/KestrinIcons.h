#pragma once
// The interface's icons: our own line drawings, one SVG each, keyed by the names the views use
// ("gearshape", "chevron.up", "folder.badge.plus"...). Each is drawn in one colour, the tint,
// and scaled to the size asked for, sharp on screens with any pixel ratio.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace kestrin {

// Every icon name there is.
QStringList kestrinIconNames();
bool hasKestrinIcon(const QString& name);

// The icon `name` drawn in `tint`, `pixelSize` device-independent pixels square, for a screen of
// `devicePixelRatio`. An unknown name gives a null pixmap.
QPixmap kestrinIconPixmap(const QString& name, const QColor& tint, int pixelSize, double devicePixelRatio = 1.0);

// The same as an icon that draws sharp at whatever size a widget asks for.
QIcon kestrinIcon(const QString& name, const QColor& tint);

}  // namespace kestrin
