/*
 * Keeps the debug log bounded by dropping the oldest lines after each append, and shortens long
 * text to one line cut at a grapheme boundary.
 */
#include "core/stores/CompanionDebugLog.h"

#include "support/Text.h"

namespace kestrin {

void CompanionDebugLog::append(const QString& line) {
  QString kept = text::trimmed(line);
  if (kept.isEmpty()) kept = QStringLiteral("(empty)");
  lines_.append(kept);
  while (lines_.size() > maxLines_) lines_.removeFirst();
}

QString CompanionDebugLog::conciseLine(const QString& text, int maxCharacters) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line = text::trimmed(line);
  // Counts graphemes, not UTF-16 units, so an emoji counts as one character and is never cut in
  // half; "..." comes on top of maxCharacters.
  if (text::graphemeCount(line) <= maxCharacters) return line;
  return text::graphemePrefix(line, maxCharacters) + QStringLiteral("...");
}

}  // namespace kestrin
