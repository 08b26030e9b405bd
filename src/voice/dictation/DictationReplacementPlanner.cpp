/*
 * Builds a replacement plan only when the raw text ends exactly at the caret, so the paste over it
 * replaces just that stretch.
 */
#include "voice/dictation/DictationReplacementPlanner.h"

namespace kestrin {

std::optional<DictationReplacementPlan> DictationReplacementPlanner::plan(const QString& fieldValue,
                                                                          std::optional<qsizetype> caretLocation,
                                                                          const QString& rawText,
                                                                          const QString& cleanedText) {
  if (cleanedText == rawText) return std::nullopt;
  if (!caretLocation) return std::nullopt;
  const qsizetype n = rawText.size();
  const qsizetype caret = *caretLocation;
  // The caret needs at least n units before it. Example: field "say hello", caret 9, raw "hello"
  // (n 5) gives range {4, 5} with the cleaned text.
  if (n < 1 || caret < n) return std::nullopt;
  // A caret past the field's end would make the comparison read outside the value.
  if (caret > fieldValue.size()) return std::nullopt;
  if (QStringView(fieldValue).mid(caret - n, n) != rawText) return std::nullopt;
  return DictationReplacementPlan{{caret - n, n}, cleanedText};
}

}  // namespace kestrin
