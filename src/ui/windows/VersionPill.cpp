/*
 * A fixed-size label drawn as a capsule: the constructor sets text, font, colour and padding, and
 * paintEvent paints a translucent white pill before QLabel draws the text over it.
 */
#include "ui/windows/VersionPill.h"

#include <QPainter>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinText.h"
#include "ui/windows/KestrinPanelControls.h"

namespace kestrin {

VersionPill::VersionPill(const QString& text, QWidget* parent) : QLabel(parent) {
  setPlainLabelText(this, text);
  setFont(kestrinFont(10, KestrinFontWeight::semibold));
  setLabelColor(this, DS::SystemColors::labelSecondary());
  setContentsMargins(7, 3, 7, 3);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VersionPill::paintEvent(QPaintEvent* event) {
  {
    // Scoped so this painter ends before QLabel::paintEvent paints the text on top.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, static_cast<int>(0.1 * 255)));
    const QRectF r(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  QLabel::paintEvent(event);
}

}  // namespace kestrin
