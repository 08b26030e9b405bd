/*
 * Filters a selection snapshot, passing it through unchanged only when its text has 1 to 8000
 * UTF-16 units and is not blank after trimming.
 */
#include "voice/DictationEditSplicePlanner.h"

#include "support/Text.h"

namespace kestrin {

std::optional<DictationSelectionSnapshot> DictationEditSplicePlanner::usableSnapshot(
    const std::optional<DictationSelectionSnapshot>& snapshot) {
  if (!snapshot) return std::nullopt;
  const qsizetype units = snapshot->text.size();
  if (units < 1 || units > kMaximumSelectionUnits) return std::nullopt;
  if (text::trimmed(snapshot->text).isEmpty()) return std::nullopt;
  return snapshot;
}

}  // namespace kestrin
