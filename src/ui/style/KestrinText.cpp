#include "ui/style/KestrinText.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace kestrin {

namespace {

constexpr qsizetype kToolTipLineLength = 80;

}  // namespace

void setPlainLabelText(QLabel* label, const QString& text) {
  if (!label) return;
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setText(text);
}

QString escapedToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  // <qt> makes the tooltip markup whatever follows. "pre" keeps runs of spaces and keeps short
  // lines whole (a word-wrapped tooltip breaks even a few words); long lines may wrap.
  qsizetype longest = 0;
  for (const auto& line : QStringView(text).split(QLatin1Char('\n'))) longest = std::max(longest, line.size());
  const QString whiteSpace = longest <= kToolTipLineLength ? QStringLiteral("pre") : QStringLiteral("pre-wrap");
  return QStringLiteral("<qt><p style=\"white-space: %1\">").arg(whiteSpace) + escaped + QStringLiteral("</p></qt>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  if (!widget) return;
  widget->setToolTip(escapedToolTip(text));
}

}  // namespace kestrin
