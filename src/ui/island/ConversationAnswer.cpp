/*
 * Shows an answer as one wrapped, selectable label per text line, grouped into child widgets of
 * kChunk lines each. setText reuses existing labels, updates only lines whose text changed, and
 * records the first line whose height may differ. measure recomputes heights and tops from that
 * line on, and placeLines positions labels inside their chunk and chunks inside the widget from
 * the first line not yet placed. A change of width re-measures and re-places every line.
 */
#include "ui/island/ConversationAnswer.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QtMath>
#include <algorithm>

#include "ui/island/ConversationLabels.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinText.h"
#include "ui/style/KestrinWrappedLabel.h"

namespace kestrin {

ConversationAnswer::ConversationAnswer(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // One line of the 15-point font, the least height any line gets.
  lineHeight_ = qCeil(QFontMetricsF(kestrinFont(15)).lineSpacing());
}

void ConversationAnswer::setText(const QString& text) {
  if (text == text_) return;
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Text added at the end leaves every line but the last one as it was.
  std::size_t from = 0;
  // When the new text extends the old, only the old last line can have changed, so the loop starts
  // there; otherwise every line is compared.
  if (text.startsWith(text_) && !lines_.empty()) from = lines_.size() - 1;
  // Surplus labels go first; then chunks beyond the rounded-up count (lines + kChunk - 1) / kChunk
  // are deleted.
  while (lines_.size() > static_cast<std::size_t>(lines.size())) {
    delete lines_.back();
    lines_.pop_back();
  }
  while (chunks_.size() > (lines_.size() + kChunk - 1) / kChunk) {
    delete chunks_.back();
    chunks_.pop_back();
  }
  for (std::size_t i = from; i < static_cast<std::size_t>(lines.size()); ++i) {
    const QString& line = lines[static_cast<qsizetype>(i)];
    if (i < lines_.size()) {
      // An existing label is touched only if its text differs.
      if (lines_[i]->text() != line) setPlainLabelText(lines_[i], line);
      continue;
    }
    // Lines are appended in order, so a new chunk is needed exactly when line i is the first of
    // the next chunk.
    if (i / kChunk >= chunks_.size()) {
      auto* chunk = new QWidget(this);
      chunk->show();
      chunks_.push_back(chunk);
    }
    KestrinWrappedLabel* label =
        conversationTextLabel(line, 15, KestrinFontWeight::regular, DS::Colors::textPrimary(), chunks_[i / kChunk]);
    label->setSelectable(true);
    label->show();
    lines_.push_back(label);
  }
  text_ = text;
  // Keeps the earliest line changed since the last measure, so an earlier pending change is not
  // skipped.
  dirtyFrom_ = std::min(dirtyFrom_, from);
  placeLines();
  updateGeometry();
}

void ConversationAnswer::measure(int width) const {
  // measure is const but fills mutable caches; a new width invalidates every height.
  if (width != measuredWidth_) {
    measuredWidth_ = width;
    dirtyFrom_ = 0;
  }
  const std::size_t n = lines_.size();
  heights_.resize(n);
  tops_.resize(n);
  // Labels wrap inside the padding on both sides, with at least 1 pixel even in a very narrow
  // widget.
  const int inner = std::max(width - 2 * kPadding, 1);
  for (std::size_t i = dirtyFrom_; i < n; ++i) {
    // An empty line keeps the height of one.
    heights_[i] = std::max(lines_[i]->heightForWidth(inner), lineHeight_);
    // Each top is the running sum of the heights above, so a changed height shifts every later
    // top, and the loop recomputes them all.
    tops_[i] = i == 0 ? 0 : tops_[i - 1] + heights_[i - 1];
  }
  // Lines measured anew must also be placed anew.
  placedFrom_ = std::min(placedFrom_, dirtyFrom_);
  dirtyFrom_ = n;
  // total_ is the full content height, zero with no lines.
  total_ = n == 0 ? 0 : tops_[n - 1] + heights_[n - 1];
}

void ConversationAnswer::placeLines() {
  if (width() != placedWidth_) {
    placedWidth_ = width();
    placedFrom_ = 0;
  }
  measure(width());
  const int inner = std::max(width() - 2 * kPadding, 1);
  // Lines sit in chunks of kChunk, so that drawing a part of a long answer looks through a few
  // chunks and their lines rather than through every line.
  for (std::size_t i = placedFrom_; i < lines_.size(); ++i)
    lines_[i]->setGeometry(kPadding, tops_[i] - tops_[i / kChunk * kChunk], inner, heights_[i]);
  // A line's geometry is relative to its chunk, hence the subtraction of the chunk's first top;
  // chunks start from the one holding placedFrom_, since its height may have changed.
  for (std::size_t c = placedFrom_ / kChunk; c < chunks_.size(); ++c) {
    const std::size_t first = c * kChunk;
    // The chunk's final line, which falls short of a full kChunk in the last chunk.
    const std::size_t last = std::min(first + kChunk, lines_.size()) - 1;
    chunks_[c]->setGeometry(0, tops_[first], width(), tops_[last] + heights_[last] - tops_[first]);
  }
  // Everything is placed; the next call moves only lines measured anew, or all of them after a
  // width change.
  placedFrom_ = lines_.size();
}

}  // namespace kestrin
