/*
 * Draws plain text wrapped at word boundaries, or anywhere when a word is too long, in at most
 * maxLines_ lines. shownText checks the whole text first; if it needs more lines, it
 * binary-searches for the most characters that still fit when the text's head and tail are joined
 * around "…". heightForWidth and paintEvent both use shownText and lineCount, so the height asked
 * of the layout matches the lines drawn. setText both relayouts and repaints, because the height
 * depends on the text; setColor and setAlignment only repaint.
 */
#include "ui/windows/ElidedTextLabel.h"

#include <QPainter>
#include <QTextLayout>

namespace kestrin {

namespace {

QTextOption wrapping() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

}  // namespace

ElidedTextLabel::ElidedTextLabel(int maxLines, QWidget* parent) : QWidget(parent), maxLines_(maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedTextLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void ElidedTextLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

// The count stops at maxLines_ + 1, so a result above maxLines_ only means "does not fit", not the
// real number of lines. Empty text counts as one line.
int ElidedTextLabel::lineCount(const QString& text, int width) const {
  if (text.isEmpty()) return 1;
  QTextLayout layout(text, font());
  layout.setTextOption(wrapping());
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A width of zero or less is laid out as 1 pixel, so every character goes on its own line
    // instead of the layout failing.
    line.setLineWidth(std::max(1, width));
    ++lines;
    if (lines > maxLines_) break;
  }
  layout.endLayout();
  return lines;
}

QString ElidedTextLabel::shownText(int width) const {
  if (lineCount(text_, width) <= maxLines_) return text_;
  // The longest pair of ends around "…" that still fits.
  const auto candidate = [this](qsizetype kept) {
    // An odd count gives the head the extra character: kept 5 gives head 3 and tail 2, as in
    // "abc…yz".
    const qsizetype head = (kept + 1) / 2;
    return text_.left(head) + QChar(0x2026) + text_.right(kept - head);
  };
  // lo 0 leaves just "…" when no ends fit. hi stops one short of the whole text, because the whole
  // text plus the ellipsis is longer than the text that already failed.
  qsizetype lo = 0, hi = text_.size() - 1;
  while (lo < hi) {
    // mid rounds up so that lo = mid always moves forward: with lo 3 and hi 4, mid is 4, and the
    // loop cannot stall.
    const qsizetype mid = (lo + hi + 1) / 2;
    if (lineCount(candidate(mid), width) <= maxLines_) lo = mid;
    else hi = mid - 1;
  }
  return candidate(lo);
}

int ElidedTextLabel::heightForWidth(int width) const {
  // The clamp covers the case where even the bare "…" does not fit, so the height never exceeds
  // maxLines_ lines.
  const int lines = std::min(lineCount(shownText(width), width), maxLines_);
  return QFontMetrics(font()).lineSpacing() * lines;
}

QSize ElidedTextLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // The hint asks for the whole text on one line; the width it is actually given decides the
  // wrapping.
  return {fm.horizontalAdvance(text_) + 2, fm.lineSpacing()};
}

QSize ElidedTextLabel::minimumSizeHint() const { return {16, QFontMetrics(font()).lineSpacing()}; }

void ElidedTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(color_);
  p.setFont(font());
  QTextLayout layout(shownText(), font());
  QTextOption option = wrapping();
  option.setAlignment(alignment_);
  layout.setTextOption(option);
  layout.beginLayout();
  const QFontMetrics fm(font());
  const int lines = std::min(lineCount(shownText(), width()), maxLines_);
  // Centres the block of drawn lines vertically in whatever height the widget has.
  double y = (height() - fm.lineSpacing() * lines) / 2.0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width());
    line.setPosition(QPointF(0, y));
    y += fm.lineSpacing();
  }
  layout.endLayout();
  layout.draw(&p, QPointF(0, 0));
}

}  // namespace kestrin
