#include "ui/island/KestrinGrowingTextEdit.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace kestrin {

KestrinGrowingTextEdit::KestrinGrowingTextEdit(int minimumLines, int maximumLines, QWidget* parent)
    : QPlainTextEdit(parent),
      minimumLines_(std::max(minimumLines, 1)),
      maximumLines_(std::max(maximumLines, minimumLines)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTabChangesFocus(true);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;border:none;padding:0;}"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QPlainTextEdit::textChanged, this, &KestrinGrowingTextEdit::updateHeight);
  updateHeight();
}

int KestrinGrowingTextEdit::textLineCount() const {
  const double width = std::max(viewport()->width(), 1);
  QTextOption option = document()->defaultTextOption();
  option.setWrapMode(wordWrapMode());
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    QTextLayout layout(block.text(), font());
    layout.setTextOption(option);
    layout.beginLayout();
    int n = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++n;
    }
    layout.endLayout();
    lines += std::max(n, 1);
    // Past the most lines the exact count no longer matters.
    if (lines > maximumLines_) break;
  }
  return std::max(lines, 1);
}

int KestrinGrowingTextEdit::heightForLines(int lines) const {
  const QFontMetricsF metrics(font());
  const QMargins m = contentsMargins();
  return static_cast<int>(std::ceil(metrics.lineSpacing() * lines)) + m.top() + m.bottom();
}

void KestrinGrowingTextEdit::setMinimumFieldHeight(int height) {
  minimumFieldHeight_ = height;
  updateHeight();
}

void KestrinGrowingTextEdit::setTextKeepingEnd(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
  moveCursor(QTextCursor::End);
}

void KestrinGrowingTextEdit::updateHeight() {
  const int lines = std::clamp(textLineCount(), minimumLines_, maximumLines_);
  const int height = std::max(heightForLines(lines), minimumFieldHeight_);
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
  ensureCursorVisible();
}

void KestrinGrowingTextEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    emit submitted();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    emit exited();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void KestrinGrowingTextEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  if (width() != lastWidth_) {
    lastWidth_ = width();
    updateHeight();
  }
}

void KestrinGrowingTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source && source->hasText()) insertPlainText(source->text());
}

}  // namespace kestrin
