#pragma once
// The persistent conversation history: one JSON line per message in "history.jsonl", appended in
// place, cut back to its newest lines when it grows past 5,000,000 bytes (by the append that
// takes it past, or else by the next one, before it writes), read back by the history window and
// cleared from it.

#include <QDateTime>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/stores/ConversationHistoryRecord.h"
#include "core/stores/StoreResult.h"

namespace kestrin {

class ConversationHistoryStore final {
 public:
  static constexpr qint64 kTrimThresholdBytes = 5'000'000;
  static constexpr qint64 kTrimTargetBytes = 2'500'000;
  // The most a read or a trim takes of the file: its newest bytes. A trim cuts the file well below
  // this, and a writer killed in its trim leaves it at most one line over the threshold (the next
  // append trims first); only a file that an outside program grew past this loses its oldest
  // lines to it, and a line longer than this is never read.
  static constexpr qint64 kMaximumReadBytes = 16 * 1024 * 1024;

  using Now = std::function<QDateTime()>;

  // No folder: defaultRootDirectory(). Touches no file.
  explicit ConversationHistoryStore(std::optional<QString> rootDirectory = std::nullopt, Now now = {});

  // Writes one record stamped with the current time; the file is trimmed first when it is over
  // the threshold already, and after the write when the line took it over. A failed trim is
  // reported although the line was written.
  StoreResult<> append(const QString& role, const QString& text);
  // Every readable record, oldest first, of the newest kMaximumReadBytes of the file; lines that do
  // not decode are skipped. Anything but a regular file in the file's place is an error.
  StoreResult<std::vector<ConversationHistoryRecord>> readAll();
  // Deletes the file (the folder stays). A missing file is no error.
  StoreResult<> clear();

  const QString& rootDirectory() const { return root_; }
  QString filePath() const;
  static QString defaultRootDirectory();

 private:
  StoreResult<> trimIfNeeded();

  QString root_;
  Now now_;
  std::mutex mutex_;
};

}  // namespace kestrin
