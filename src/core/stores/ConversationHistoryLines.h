#pragma once
// The history file's bytes as lines: what the history window reads of them and what a trim keeps.
// Works on bytes, so one damaged line (a hand edit, a bad sector, a writer killed mid-character)
// costs only itself.

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

#include "core/stores/ConversationHistoryRecord.h"

namespace kestrin {

class ConversationHistoryLines {
 public:
  ConversationHistoryLines() = delete;

  // The non-empty lines, in file order.
  static std::vector<QByteArrayView> split(QByteArrayView bytes);
  // The records of the lines that decode, in file order; the others are skipped.
  static std::vector<ConversationHistoryRecord> decode(QByteArrayView bytes);
  // The bytes of a file's tail from its first whole line on: with startsMidFile (the tail does
  // not start at the beginning of the file, and its first byte is the one before the tail
  // proper), everything up to and including the first line feed is a piece of a longer line.
  static QByteArrayView wholeLines(QByteArrayView tail, bool startsMidFile);
  // The newest lines that fit in targetBytes (each counted with its line feed), in file order,
  // each ended by a line feed. The newest line always stays; the first older line that does not
  // fit ends the walk, so the kept lines are one unbroken tail. Empty when there is no line.
  static QByteArray newestLines(QByteArrayView bytes, qint64 targetBytes);
};

}  // namespace kestrin
