#pragma once
// Reads the selection of an application's focused element. The accessibility tree is read on
// its own thread, so the read is awaited.

#include <QtGlobal>
#include <optional>
#include <stop_token>

#include "support/Task.h"
#include "voice/DictationSelectionSnapshot.h"

namespace kestrin {

class DictationSelectionEditing {
 public:
  virtual ~DictationSelectionEditing() = default;
  // No process: forgets any remembered selection and gives none. Otherwise the selected text of
  // that application's focused element, when there is some and it matches its range; never fails.
  virtual Task<std::optional<DictationSelectionSnapshot>> readSelection(std::optional<qint64> targetProcessID,
                                                                        std::stop_token token) = 0;
};

}  // namespace kestrin
