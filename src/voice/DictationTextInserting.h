#pragma once
// Puts dictated text into the application that has the keyboard focus.

#include <QString>
#include <QtGlobal>
#include <optional>

#include "support/Task.h"
#include "voice/DictationInsertionOutcome.h"

namespace kestrin {

class DictationTextInserting {
 public:
  virtual ~DictationTextInserting() = default;
  // Main thread. targetProcessID: the process that had the focus when the dictation began,
  // nothing when none was captured (the text goes to whatever has the focus now).
  virtual Task<DictationInsertionOutcome> insert(QString text, std::optional<qint64> targetProcessID) = 0;
};

}  // namespace kestrin
