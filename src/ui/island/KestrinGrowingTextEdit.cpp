#include "ui/island/KestrinGrowingTextEdit.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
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
  // The text wraps at the field's width, so nothing lies beside it to scroll to. Qt still gives the
  // field a few pixels of sideways range when its text was laid out at another width (the field
  // narrows as the Send button comes), and keeping the cursor in view then scrolls into them,
  // cutting the first letter off every line.
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    if (maximum != 0) horizontalScrollBar()->setRange(0, 0);
  });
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

int KestrinGrowingTextEdit::firstWholeLineTop() const {
  const QTextBlock block = firstVisibleBlock();
  const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
  if (!layout) return 0;
  const double blockTop = blockBoundingGeometry(block).translated(contentOffset()).top();
  for (int i = 0; i < layout->lineCount(); ++i) {
    const double top = blockTop + layout->lineAt(i).y();
    // The paragraph's first line: the one above, in the paragraph before, is not drawn at all.
    if (top > -0.5) return i == 0 ? 0 : static_cast<int>(std::floor(top)) + 1;
  }
  return 0;
}

void KestrinGrowingTextEdit::paintEvent(QPaintEvent* event) {
  // Scrolled to a line inside a paragraph, the field puts that line a fraction of a pixel below
  // its top edge, and the line above reaches into the top row with its descenders. Only the
  // lines shown whole are drawn.
  const int top = firstWholeLineTop();
  if (top <= 0) {
    QPlainTextEdit::paintEvent(event);
    return;
  }
  QPaintEvent below(event->region() & QRect(0, top, viewport()->width(), viewport()->height() - top));
  QPlainTextEdit::paintEvent(&below);
}

void KestrinGrowingTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source && source->hasText()) insertPlainText(source->text());
}

}  // namespace kestrin
