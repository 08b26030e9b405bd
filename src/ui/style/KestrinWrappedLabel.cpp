/*
 * A QLabel that lays out plain text itself with QTextLayout. It wraps at word boundaries or
 * anywhere, can cap the line count with a trailing ellipsis, and can let the user select and copy
 * text with the mouse. laidOut caches one layout for the widget's own inner width and another for
 * widths a parent layout asks about. A layout is rebuilt only when its text, font, width, cap or
 * alignment differ. Painting, hit-testing and selection all read the cached layout. The selection
 * is stored as anchor and cursor positions into the text and is tied to the text it was made on,
 * so a changed text hides it.
 */
#include "ui/style/KestrinWrappedLabel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <algorithm>

namespace kestrin {

namespace {

constexpr QChar kEllipsis(0x2026);

// Line feeds become line separators, which the layout breaks at; one character for one, so text
// positions stay the same.
QString forLayout(QString text) {
  // U+2028 replaces each line feed one for one, so indices into text() and into the layout match.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

QTextOption wrapping(Qt::Alignment alignment) {
  QTextOption option;
  // Words wider than the line are broken anywhere rather than overflowing.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // QTextOption only aligns horizontally; vertical alignment is applied by origin().
  option.setAlignment(alignment & Qt::AlignHorizontal_Mask);
  return option;
}

}  // namespace

KestrinWrappedLabel::KestrinWrappedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Height-for-width makes parent layouts ask heightForWidth, so the label grows taller as it
  // narrows.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

KestrinWrappedLabel::~KestrinWrappedLabel() = default;

void KestrinWrappedLabel::setMaximumLineCount(int lines) {
  // A negative count is treated as 0, which means no cap; an unchanged count returns early to
  // avoid a relayout.
  lines = std::max(0, lines);
  if (lines == maxLines_) return;
  maxLines_ = lines;
  updateGeometry();
  update();
}

void KestrinWrappedLabel::setSelectable(bool selectable) {
  selectable_ = selectable;
  if (selectable) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
    // Turning selection off also clears any existing selection.
    anchor_ = cursor_ = -1;
    update();
  }
}

int KestrinWrappedLabel::horizontalMargins() const {
  const QMargins m = contentsMargins();
  // Both contentsMargins and margin() on each side lie outside the text.
  return m.left() + m.right() + 2 * margin();
}

int KestrinWrappedLabel::verticalMargins() const {
  const QMargins m = contentsMargins();
  return m.top() + m.bottom() + 2 * margin();
}

// Builds a throwaway layout just to count lines. Counting stops one past maxLines_, since callers
// only ask whether the text exceeds the cap.
int KestrinWrappedLabel::lineCount(const QString& text, int innerWidth) const {
  QTextLayout layout(forLayout(text), font());
  layout.setTextOption(wrapping(alignment()));
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A width of at least 1 keeps zero or negative widths from stalling the layout.
    line.setLineWidth(std::max(1, innerWidth));
    ++lines;
    if (maxLines_ > 0 && lines > maxLines_) break;
  }
  layout.endLayout();
  return lines;
}

void KestrinWrappedLabel::layOut(Laid& laid, int innerWidth) const {
  laid.source = text();
  laid.font = font();
  laid.width = innerWidth;
  laid.maxLines = maxLines_;
  laid.alignment = alignment();
  laid.shown = laid.source;
  // Truncation only happens when the full text needs more lines than the cap.
  if (maxLines_ > 0 && lineCount(laid.source, innerWidth) > maxLines_) {
    // The longest start of the text that still fits with "…" after it.
    const auto candidate = [&](qsizetype kept) {
      QString start = laid.source.left(kept);
      while (!start.isEmpty() && start.back().isSpace()) start.chop(1);
      return start + kEllipsis;
    };
    // Binary search for the largest number of kept characters whose candidate still fits. hi
    // starts one below the full size because the whole text is already known to overflow, and lo =
    // 0 gives the ellipsis alone.
    qsizetype lo = 0, hi = laid.source.size() - 1;
    while (lo < hi) {
      // Rounding mid up makes lo = mid always progress. For example, lo 3 and hi 4 tries 4 rather
      // than looping on 3.
      const qsizetype mid = (lo + hi + 1) / 2;
      if (lineCount(candidate(mid), innerWidth) <= maxLines_) lo = mid;
      else hi = mid - 1;
    }
    laid.shown = candidate(lo);
  }
  laid.layout = std::make_unique<QTextLayout>(forLayout(laid.shown), laid.font);
  laid.layout->setTextOption(wrapping(laid.alignment));
  laid.layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = laid.layout->createLine(); line.isValid(); line = laid.layout->createLine()) {
    line.setLineWidth(std::max(1, innerWidth));
    // Including the leading makes lines sit at the font's full line spacing, and y accumulates
    // into the total height.
    line.setLeadingIncluded(true);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  laid.layout->endLayout();
  // The height is rounded up so the last line's fractional pixels are not clipped.
  laid.height = qCeil(y);
}

const KestrinWrappedLabel::Laid& KestrinWrappedLabel::laidOut(int innerWidth) const {
  const auto fresh = [&](const Laid& laid) {
    return laid.layout && laid.width == innerWidth && laid.source == text() && laid.font == font() &&
           laid.maxLines == maxLines_ && laid.alignment == alignment();
  };
  // The widget's own width is kept apart from the widths a layout asks about.
  Laid& slot = innerWidth == contentsRect().width() - 2 * margin() ? current_ : measured_;
  if (!fresh(slot)) layOut(slot, innerWidth);
  return slot;
}

// width here is the contents width; only margin() is subtracted from it.
QString KestrinWrappedLabel::shownText(int width) const { return laidOut(width - 2 * margin()).shown; }

int KestrinWrappedLabel::heightForWidth(int width) const {
  // The outer width minus all margins gives the text width, and the margins are added back to the
  // laid-out height.
  return laidOut(std::max(1, width - horizontalMargins())).height + verticalMargins();
}

QSize KestrinWrappedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  int natural = 0;
  // The natural width is the widest source line, plus one pixel, capped at 80 average characters.
  // For example, at 7 pixels per character the cap is 560.
  for (const QString& line : text().split(QLatin1Char('\n'))) natural = std::max(natural, fm.horizontalAdvance(line));
  const int width = std::max(1, std::min(natural + 1, fm.averageCharWidth() * 80));
  return {width + horizontalMargins(), heightForWidth(width + horizontalMargins())};
}

QSize KestrinWrappedLabel::minimumSizeHint() const {
  // A few characters wide at least: anything narrower wraps, however long its words.
  const QFontMetrics fm(font());
  // The minimum is 4 average characters wide, or narrower if the text itself is, and one line
  // tall.
  const int width = std::min(sizeHint().width() - horizontalMargins(), fm.averageCharWidth() * 4);
  return {std::max(1, width) + horizontalMargins(), fm.lineSpacing() + verticalMargins()};
}

QPointF KestrinWrappedLabel::origin(const Laid& laid) const {
  const QRect inner = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  qreal y = inner.top();
  if (alignment() & Qt::AlignBottom) {
    // QRect::bottom is inclusive, hence the + 1 before subtracting the height.
    y = inner.bottom() + 1 - laid.height;
  } else if (alignment() & Qt::AlignVCenter) {
    y = inner.top() + (inner.height() - laid.height) / 2.0;
  }
  return {static_cast<qreal>(inner.left()), y};
}

int KestrinWrappedLabel::selectableLength(const Laid& laid) const {
  // The "…" of a cut text is not part of the text.
  return laid.shown.size() - (laid.shown == laid.source ? 0 : 1);
}

void KestrinWrappedLabel::paintEvent(QPaintEvent*) {
  const Laid& laid = laidOut(contentsRect().width() - 2 * margin());
  QPainter p(this);
  // The pen takes the Disabled group's colour when the widget is disabled, otherwise the Active
  // group's.
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  QList<QTextLayout::FormatRange> selections;
  // A selection made on an earlier text is not drawn.
  if (anchor_ >= 0 && cursor_ >= 0 && anchor_ != cursor_ && selectionSource_ == laid.source) {
    QTextLayout::FormatRange range;
    range.start = std::min(anchor_, cursor_);
    range.length = std::abs(cursor_ - anchor_);
    range.format.setBackground(palette().highlight());
    range.format.setForeground(palette().highlightedText());
    selections << range;
  }
  laid.layout->draw(&p, origin(laid), selections);
}

int KestrinWrappedLabel::positionAt(QPointF point) const {
  const Laid& laid = laidOut(contentsRect().width() - 2 * margin());
  const QPointF local = point - origin(laid);
  const int count = laid.layout->lineCount();
  // An empty layout maps every point to position 0.
  if (count == 0) return 0;
  QTextLine line = laid.layout->lineAt(0);
  for (int i = 0; i < count; ++i) {
    line = laid.layout->lineAt(i);
    // Takes the first line whose bottom lies below the point; a point below all lines lands on the
    // last line.
    if (local.y() < line.y() + line.height()) break;
  }
  int position = line.xToCursor(local.x());
  // A point below the last line selects through the end of the shown text, which the clamp then
  // limits to the selectable length.
  if (local.y() >= line.y() + line.height() && line.lineNumber() == count - 1) position = laid.shown.size();
  // The clamp keeps positions out of the ellipsis.
  return std::clamp(position, 0, selectableLength(laid));
}

QString KestrinWrappedLabel::selectedText() const {
  if (anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_ || selectionSource_ != text()) return {};
  // Positions index text() directly, because forLayout keeps indices and the shown text is a
  // prefix of the source.
  return text().mid(std::min(anchor_, cursor_), std::abs(cursor_ - anchor_));
}

void KestrinWrappedLabel::selectAll() {
  const Laid& laid = laidOut(contentsRect().width() - 2 * margin());
  selectionSource_ = laid.source;
  anchor_ = 0;
  cursor_ = selectableLength(laid);
  update();
}

void KestrinWrappedLabel::copySelection(QClipboard::Mode mode) const {
  const QString selected = selectedText();
  if (selected.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The primary selection exists only on some platforms (X11); elsewhere that copy is skipped.
  if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return;
  clipboard->setText(selected, mode);
}

void KestrinWrappedLabel::mousePressEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  // Recording the text lets a later text change invalidate this selection.
  selectionSource_ = text();
  anchor_ = cursor_ = positionAt(event->position());
  dragging_ = true;
  update();
  event->accept();
}

void KestrinWrappedLabel::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    QLabel::mouseMoveEvent(event);
    return;
  }
  cursor_ = positionAt(event->position());
  update();
  event->accept();
}

void KestrinWrappedLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  dragging_ = false;
  cursor_ = positionAt(event->position());
  // Releasing a drag puts the selection on the primary selection, as X11 applications do.
  copySelection(QClipboard::Selection);
  update();
  event->accept();
}

void KestrinWrappedLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) {
    QLabel::mouseDoubleClickEvent(event);
    return;
  }
  // A word here is a run without spaces: a path or a hash is taken whole.
  const QString& source = text();
  const int at = positionAt(event->position());
  // Spreads left and right to the nearest whitespace in the source text.
  int start = at, end = at;
  while (start > 0 && !source.at(start - 1).isSpace()) --start;
  while (end < source.size() && !source.at(end).isSpace()) ++end;
  const Laid& laid = laidOut(contentsRect().width() - 2 * margin());
  selectionSource_ = source;
  anchor_ = start;
  // In a truncated text the word's end is clipped to the kept characters.
  cursor_ = std::min(end, selectableLength(laid));
  dragging_ = false;
  copySelection(QClipboard::Selection);
  update();
  event->accept();
}

void KestrinWrappedLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) {
    QLabel::contextMenuEvent(event);
    return;
  }
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"));
  copy->setEnabled(!selectedText().isEmpty());
  QAction* all = menu.addAction(QStringLiteral("Select All"));
  // exec runs the menu modally and returns the chosen action, or null if it was dismissed.
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == copy) {
    copySelection(QClipboard::Clipboard);
  } else if (chosen == all) {
    selectAll();
  }
  event->accept();
}

}  // namespace kestrin
