/*
 * Puts arbitrary text into labels and tooltips so Qt shows it literally rather than as rich text;
 * a null label or widget is ignored.
 */
#include "ui/KestrinText.h"

#include <QLabel>
#include <QWidget>

namespace kestrin {

void setPlainLabelText(QLabel* label, const QString& text) {
  if (!label) return;
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setText(text);
}

QString escapedToolTip(const QString& text) {
  // An empty string clears the tooltip, so no wrapper markup is added.
  if (text.isEmpty()) return {};
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  // <qt> makes the tooltip markup whatever follows; pre-wrap keeps runs of spaces.
  return QStringLiteral("<qt><span style=\"white-space: pre-wrap\">") + escaped + QStringLiteral("</span></qt>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  if (!widget) return;
  widget->setToolTip(escapedToolTip(text));
}

}  // namespace kestrin
