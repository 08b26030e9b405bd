#pragma once
// The selected text of the focused field and where it sits, in UTF-16 units, as read when a
// dictation edit or a question about the selection starts.

#include <QString>

namespace kestrin {

struct DictationSelectionSnapshot {
  struct Range {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };

  QString text;
  Range range;

  friend bool operator==(const DictationSelectionSnapshot&, const DictationSelectionSnapshot&) = default;
};

}  // namespace kestrin
