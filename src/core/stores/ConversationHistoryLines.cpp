/*
 * Splits history bytes on line feeds without decoding them, and decodes each line on its own into
 * a record. It also picks the whole lines of a file tail, or the newest lines that fit a byte
 * budget for a trim.
 */
#include "core/stores/ConversationHistoryLines.h"

#include <string_view>

namespace kestrin {

std::vector<QByteArrayView> ConversationHistoryLines::split(QByteArrayView bytes) {
  std::vector<QByteArrayView> lines;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    // The last line needs no line feed of its own.
    if (end < 0) end = bytes.size();
    // Empty lines, such as two line feeds in a row, are dropped.
    if (end > start) lines.push_back(bytes.sliced(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<ConversationHistoryRecord> ConversationHistoryLines::decode(QByteArrayView bytes) {
  std::vector<ConversationHistoryRecord> records;
  for (QByteArrayView line : split(bytes)) {
    // The JSON parser rejects invalid UTF-8, so a damaged line is skipped like any other bad line.
    if (auto record = ConversationHistoryRecord::fromJsonLine(std::string_view(line.data(), line.size()))) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

QByteArrayView ConversationHistoryLines::wholeLines(QByteArrayView tail, bool startsMidFile) {
  if (!startsMidFile) return tail;
  const qsizetype lineFeed = tail.indexOf('\n');
  // A tail with no line feed is all one piece of a longer line, so nothing in it is whole.
  if (lineFeed < 0) return {};
  return tail.sliced(lineFeed + 1);
}

QByteArray ConversationHistoryLines::newestLines(QByteArrayView bytes, qint64 targetBytes) {
  const std::vector<QByteArrayView> lines = split(bytes);
  if (lines.empty()) return {};
  std::size_t first = lines.size() - 1;
  // The newest line is kept even when it alone exceeds targetBytes. With lines of 10, 20 and 30
  // bytes and a target of 55, the total goes 31, then 52, and 52 + 11 = 63 is over, so only the
  // last two lines are kept.
  qint64 total = lines.back().size() + 1;
  while (first > 0) {
    const qint64 withPrevious = total + lines[first - 1].size() + 1;
    if (withPrevious > targetBytes) break;
    total = withPrevious;
    --first;
  }
  QByteArray kept;
  kept.reserve(total);
  for (std::size_t i = first; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.append('\n');
  }
  return kept;
}

}  // namespace kestrin
