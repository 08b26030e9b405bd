// Feeds arbitrary bytes as the history file, the way the history window and the trim read it:
// the whole file, and a tail that starts in the middle of a line. Beyond "no crash", each record
// read must write back to a line that reads as the same record, and a trim must keep an unbroken
// tail of whole lines within its target (the newest line always).

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SmallStackRunner.h"
#include "core/stores/ConversationHistoryLines.h"
#include "support/Text.h"

namespace {

using namespace kestrin;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkRecords(QByteArrayView bytes) {
  for (const ConversationHistoryRecord& record : ConversationHistoryLines::decode(bytes)) {
    const std::string line = record.toJsonLine();
    require(line.find('\n') == std::string::npos);
    require(text::isValidUtf8(line));
    const auto again = ConversationHistoryRecord::fromJsonLine(line);
    require(again.has_value() && *again == record);
  }
}

void checkTrim(QByteArrayView bytes, qint64 target) {
  const QByteArray kept = ConversationHistoryLines::newestLines(bytes, target);
  const auto lines = ConversationHistoryLines::split(bytes);
  if (lines.empty()) {
    require(kept.isEmpty());
    return;
  }
  require(kept.endsWith('\n'));
  const auto keptLines = ConversationHistoryLines::split(kept);
  require(!keptLines.empty() && keptLines.size() <= lines.size());
  // The newest lines of the file, in order, and within the target unless the newest alone is not.
  for (std::size_t i = 0; i < keptLines.size(); ++i)
    require(keptLines[keptLines.size() - 1 - i] == lines[lines.size() - 1 - i]);
  require(kept.size() <= target || keptLines.size() == 1);
  // One line more would not have fitted.
  if (keptLines.size() < lines.size())
    require(kept.size() + lines[lines.size() - 1 - keptLines.size()].size() + 1 > target);
}

void runOne(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  checkRecords(bytes);
  const QByteArrayView tail = ConversationHistoryLines::wholeLines(bytes, true);
  require(tail.size() <= bytes.size());
  checkRecords(tail);
  // Targets small enough that the fuzzer's inputs reach the cut, and the store's own.
  const qint64 small = size == 0 ? 1 : static_cast<qint64>(data[0]) * 4 + 1;
  checkTrim(bytes, small);
  checkTrim(tail, small);
  checkTrim(bytes, 2'500'000);
}

}  // namespace

// Each input runs on a stack of 256 KiB: nothing here walks a record's nesting, and a walk that
// did so by recursion would overflow it at a few hundred levels, less than the deep seed nests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrin::fuzz::SmallStackRunner<std::size_t{256} << 10>::run([data, size] { runOne(data, size); });
  return 0;
}
