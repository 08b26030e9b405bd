#pragma once
// The labels the conversation is made of, alike wherever they stand: plain text that wraps
// inside a word too long for a line, and the small tinted symbols beside it.

#include <QColor>
#include <QString>

#include "ui/style/KestrinFonts.h"

class QLabel;
class QWidget;

namespace kestrin {

class KestrinWrappedLabel;

// A label of plain text that takes its full height, wrapping inside a word too long for a line.
KestrinWrappedLabel* conversationTextLabel(const QString& text, double size, KestrinFontWeight weight,
                                           const QColor& color, QWidget* parent);
// The symbol `symbol` in `tint`, `size` square.
QLabel* conversationSymbolLabel(const QString& symbol, const QColor& tint, int size, QWidget* parent);

}  // namespace kestrin
