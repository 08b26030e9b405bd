#pragma once
// Puts dictated text into the application that has the keyboard focus, by a paste.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <stop_token>

#include "support/Task.h"
#include "voice/dictation/DictationInsertionOutcome.h"

namespace kestrin {

class DictationTextInserting {
 public:
  virtual ~DictationTextInserting() = default;
  // Main thread. targetProcessID: the process that had the focus when the dictation began,
  // nothing when none was captured (the text goes to whatever has the focus now). A stopped token
  // ends the waits early; the outcome still tells where the text is.
  virtual Task<DictationInsertionOutcome> insert(QString text, std::optional<qint64> targetProcessID,
                                                 std::stop_token token) = 0;
};

}  // namespace kestrin
