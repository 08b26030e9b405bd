#pragma once
// Where the raw transcript sits in a field after it was pasted: directly in front of the caret,
// never searched for anywhere else in the field.

#include <optional>

#include "voice/dictation/DictationReplacementPlan.h"

namespace kestrin {

class DictationReplacementPlanner final {
 public:
  // The raw text's range just before the caret, with the cleaned text as its replacement; none
  // when the texts are equal, there is no caret, or the units before the caret are not the raw text.
  static std::optional<DictationReplacementPlan> plan(const QString& fieldValue, std::optional<qsizetype> caretLocation,
                                                      const QString& rawText, const QString& cleanedText);
};

}  // namespace kestrin
