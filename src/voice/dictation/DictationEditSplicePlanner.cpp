#include "voice/dictation/DictationEditSplicePlanner.h"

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

namespace kestrin {

std::optional<DictationReplacementPlan> DictationEditSplicePlanner::plan(const QString& fieldValue,
                                                                         const DictationSelectionSnapshot& snapshot,
                                                                         const QString& editedText) {
  const auto& range = snapshot.range;
  if (range.length != snapshot.text.size()) return std::nullopt;
  if (range.location < 0) return std::nullopt;
  if (range.location + range.length > fieldValue.size()) return std::nullopt;
  if (QStringView(fieldValue).mid(range.location, range.length) != snapshot.text) return std::nullopt;
  return DictationReplacementPlan{range, editedText};
}

}  // namespace kestrin
