#pragma once
// Puts text into the application that has the keyboard focus, by a paste.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <stop_token>

#include "support/Task.h"

namespace kestrin {

enum class DictationInsertionOutcome {
  // The paste keystroke was posted and the previous clipboard put back.
  pasted,
  // No paste was attempted or posted: the text stays on the clipboard.
  leftOnClipboard,
};

class DictationTextInserting {
 public:
  virtual ~DictationTextInserting() = default;
  virtual Task<DictationInsertionOutcome> insert(QString text, std::optional<qint64> targetProcessID,
                                                 std::stop_token token) = 0;
};

}  // namespace kestrin
