#pragma once
// Decides whether a selection is worth editing or asking about: not blank and not so long that
// a spoken instruction could not sensibly cover it; and where an edit goes back into the field.

#include <optional>

#include "voice/dictation/DictationReplacementPlan.h"
#include "voice/dictation/DictationSelectionSnapshot.h"

namespace kestrin {

class DictationEditSplicePlanner final {
 public:
  static constexpr qsizetype kMaximumSelectionUnits = 8000;

  // The snapshot unchanged when its text is 1 to 8000 UTF-16 units and not blank; else none.
  static std::optional<DictationSelectionSnapshot> usableSnapshot(const std::optional<DictationSelectionSnapshot>& snapshot);

  // The snapshot's range with editedText as its replacement, when the field still holds exactly
  // the snapshot's text there; none otherwise.
  static std::optional<DictationReplacementPlan> plan(const QString& fieldValue, const DictationSelectionSnapshot& snapshot,
                                                      const QString& editedText);
};

}  // namespace kestrin
