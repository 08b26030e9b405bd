#pragma once
// Decides whether a selection is worth editing or asking about: not blank and not so long that
// a spoken instruction could not sensibly cover it.

#include <optional>

#include "voice/DictationSelectionSnapshot.h"

namespace kestrin {

class DictationEditSplicePlanner final {
 public:
  static constexpr qsizetype kMaximumSelectionUnits = 8000;

  // The snapshot unchanged when its text is 1 to 8000 UTF-16 units and not blank; else none.
  static std::optional<DictationSelectionSnapshot> usableSnapshot(const std::optional<DictationSelectionSnapshot>& snapshot);
};

}  // namespace kestrin
