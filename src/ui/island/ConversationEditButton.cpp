/*
 * Keeps the edit button's labels and look in step with its state: setEditing switches the tooltip
 * and accessible name between its two labels and repaints, and paintEvent fills the rounded shape,
 * brighter while hovered, with the cross or the pen centred on it.
 */
#include "ui/island/ConversationEditButton.h"

#include <QPainter>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinIcons.h"
#include "ui/style/KestrinText.h"

namespace kestrin {

ConversationEditButton::ConversationEditButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(22, 22);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  pointerCursor(this, true);
}

void ConversationEditButton::setEditing(bool editing) {
  // The early return is skipped while the accessible name is still empty, so the first call sets
  // the labels even when `editing` equals the default false.
  if (editing == editing_ && !accessibleName().isEmpty()) return;
  editing_ = editing;
  const QString label = editing ? QStringLiteral("Cancel editing") : QStringLiteral("Edit and resend");
  setToolTip(label);
  setAccessibleName(label);
  update();
}

void ConversationEditButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Qt::white;
  fill.setAlphaF(hovered_ ? 0.16f : 0.07f);
  p.fillPath(shape(), fill);
  const QColor tint = hovered_ ? DS::Colors::textPrimary() : DS::Colors::textSecondary();
  const int size = editing_ ? 11 : 14;
  const QPixmap icon = kestrinIconPixmap(editing_ ? QStringLiteral("xmark") : QStringLiteral("EditPen"), tint, size,
                                         devicePixelRatioF());
  p.drawPixmap(QRectF((width() - size) / 2.0, (height() - size) / 2.0, size, size), icon, QRectF(icon.rect()));
}

}  // namespace kestrin
