#pragma once
// What preparing a field for a paste over existing text came to.

namespace kestrin {

enum class DictationPastePreparationOutcome {
  // The text to be replaced is now selected in the focused element, and its selected text was
  // read back equal to the text expected there.
  selectionReady,
  // Nothing was established: the caller pastes over nothing.
  unverified,
};

}  // namespace kestrin
