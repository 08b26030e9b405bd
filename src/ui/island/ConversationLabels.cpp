/*
 * Builds the two kinds of conversation label: a wrapping plain-text label with the given font,
 * weight and colour that expands sideways, and a fixed square label holding a tinted symbol
 * pixmap.
 */
#include "ui/island/ConversationLabels.h"

#include <QLabel>

#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"

namespace kestrin {

KestrinWrappedLabel* conversationTextLabel(const QString& text, double size, KestrinFontWeight weight, const QColor& color,
                                           QWidget* parent) {
  auto* label = new KestrinWrappedLabel(parent);
  label->setFont(kestrinFont(size, weight));
  setTextColor(label, color);
  setPlainLabelText(label, text);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return label;
}

QLabel* conversationSymbolLabel(const QString& symbol, const QColor& tint, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The pixmap is rendered at the parent's device pixel ratio; with no parent it falls back to 1.
  label->setPixmap(kestrinIconPixmap(symbol, tint, size, parent ? parent->devicePixelRatioF() : 1.0));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace kestrin
