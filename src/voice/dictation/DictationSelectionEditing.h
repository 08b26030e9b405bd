#pragma once
// Reads the selection of an application's focused element and, for an edit, selects that text
// again so that a paste replaces it. The accessibility tree is read on its own thread, so every
// call is awaited.

#include <QtGlobal>
#include <optional>
#include <stop_token>

#include "support/Task.h"
#include "voice/dictation/DictationPastePreparationOutcome.h"
#include "voice/dictation/DictationSelectionSnapshot.h"

namespace kestrin {

class DictationSelectionEditing {
 public:
  virtual ~DictationSelectionEditing() = default;
  // No process: forgets any remembered selection and gives none. Otherwise the selected text of
  // that application's focused element, when there is some and it matches its range; never fails.
  virtual Task<std::optional<DictationSelectionSnapshot>> readSelection(std::optional<qint64> targetProcessID,
                                                                        std::stop_token token) = 0;
  // Makes sure the snapshot's text is what is selected in that application's focused element,
  // selecting it again where it still stands, so that pasting editedText replaces it. No process:
  // unverified, and the remembered selection stays. Otherwise the remembered selection serves this
  // one attempt. Never fails.
  virtual Task<DictationPastePreparationOutcome> prepareSelectionForPaste(DictationSelectionSnapshot snapshot,
                                                                          QString editedText,
                                                                          std::optional<qint64> targetProcessID,
                                                                          std::stop_token token) = 0;
};

}  // namespace kestrin
