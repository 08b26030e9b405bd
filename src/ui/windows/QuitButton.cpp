/*
 * Draws the Quit button right-aligned: the text ends at the right edge, a 12-pixel power icon sits
 * left of it, both in the secondary label colour, at 70% opacity while pressed.
 */
#include "ui/windows/QuitButton.h"

#include <QPainter>
#include <algorithm>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"

namespace kestrin {

QuitButton::QuitButton(QWidget* parent) : QAbstractButton(parent) {
  setText(QStringLiteral("Quit"));
  setFocusPolicy(Qt::NoFocus);
  pointerCursor(this, true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize QuitButton::sizeHint() const {
  const QFontMetrics fm(kestrinFont(12, KestrinFontWeight::medium));
  // Text width plus 28 leaves room for the 18-wide icon slot and the 10-pixel gap.
  return {fm.horizontalAdvance(text()) + 28, std::max(fm.height(), 14)};
}

void QuitButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (isDown()) p.setOpacity(0.7);
  const QFont font = kestrinFont(12, KestrinFontWeight::medium);
  const QFontMetrics fm(font);
  const int textWidth = fm.horizontalAdvance(text());
  const int textX = width() - textWidth;
  // Icon centred in an 18-wide slot 10 pixels before the text: text 25 wide in a 200-wide button
  // gives textX 175 and iconX 150.
  const int iconX = textX - 10 - 18 + (18 - 12) / 2;
  p.drawPixmap(QPoint(iconX, (height() - 12) / 2),
               kestrinIconPixmap(QStringLiteral("power"), DS::SystemColors::labelSecondary(), 12, devicePixelRatioF()));
  p.setFont(font);
  p.setPen(DS::SystemColors::labelSecondary());
  p.drawText(QRect(textX, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kestrin
