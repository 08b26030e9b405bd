#pragma once
// A stretch of a field's text to select, in UTF-16 units, and the text that will replace it.

#include <QString>

#include "voice/dictation/DictationSelectionSnapshot.h"

namespace kestrin {

struct DictationReplacementPlan {
  DictationSelectionSnapshot::Range range;
  QString replacementText;

  friend bool operator==(const DictationReplacementPlan&, const DictationReplacementPlan&) = default;
};

}  // namespace kestrin
