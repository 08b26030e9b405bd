#include "core/stores/ConversationHistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/stores/ConversationHistoryLines.h"
#include "core/stores/PrivateFile.h"
#include "platform/system/DataFolders.h"

namespace kestrin {

ConversationHistoryStore::ConversationHistoryStore(std::optional<QString> rootDirectory, Now now)
    : root_(rootDirectory.value_or(defaultRootDirectory())), now_(std::move(now)) {
  if (!now_) now_ = [] { return QDateTime::currentDateTimeUtc(); };
}

QString ConversationHistoryStore::defaultRootDirectory() {
  return DataFolders::applicationSupport() + QStringLiteral("/history");
}

QString ConversationHistoryStore::filePath() const { return root_ + QStringLiteral("/history.jsonl"); }

StoreResult<> ConversationHistoryStore::append(const QString& role, const QString& text) {
  std::lock_guard lock(mutex_);
  if (auto made = PrivateFile::createFolder(root_); !made) return made;

  const ConversationHistoryRecord record{now_().toUTC().toString(Qt::ISODateWithMs), role, text};
  QByteArray line = QByteArray::fromStdString(record.toJsonLine());
  line.append('\n');

  // A file still over the threshold (its last trim was cut short: the writer was killed in it)
  // is cut back before it grows further, so it never holds much more than the threshold and one
  // line, and readers always reach its first line. A trim that fails here does not cost the line.
  const StoreResult<> trimmedBefore = trimIfNeeded();

  const QString path = filePath();
  // O_APPEND: each line lands at the end even when another store instance wrote since.
  auto opened = PrivateFile::openRegular(path, O_RDWR | O_APPEND, root_);
  if (!opened) return StoreResult<>::failure(opened.error());
  const PrivateFile::Open file = std::move(opened).value();
  if (!file.isOpen()) {
    if (auto written = PrivateFile::writeAtomically(path, line, root_); !written) return written;
    if (!trimmedBefore) return trimmedBefore;
    return trimIfNeeded();
  }
  // A writer killed mid-line leaves the file without its last line feed; the new line starts on
  // a line of its own instead of joining the broken one, which would cost both.
  struct stat st {};
  if (::fstat(file.fd(), &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(file.fd(), &last, 1, st.st_size - 1) == 1 && last != '\n') line.prepend('\n');
  }
  qsizetype done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(file.fd(), line.constData() + done, static_cast<size_t>(line.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return StoreResult<>::failure(
          QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    done += n;
  }
  if (!trimmedBefore) return trimmedBefore;
  return trimIfNeeded();
}

StoreResult<> ConversationHistoryStore::trimIfNeeded() {
  const QString path = filePath();
  const QFileInfo info(path);
  if (!info.exists()) return StoreResult<>::success();
  if (info.size() <= kTrimThresholdBytes) return StoreResult<>::success();

  // One byte before the newest kMaximumReadBytes tells whether they start with a whole line.
  auto read = PrivateFile::read(path, root_, kMaximumReadBytes + 1, true);
  if (!read) return StoreResult<>::failure(read.error());
  const PrivateFile::Read tail = std::move(read).value();
  if (tail.missing) return StoreResult<>::success();
  const QByteArrayView lines = ConversationHistoryLines::wholeLines(tail.bytes, tail.offset > 0);
  // Nothing but one line longer than a reader takes: no reader will ever show it, so it goes too.
  const QByteArray kept = ConversationHistoryLines::newestLines(lines, kTrimTargetBytes);
  if (kept.isEmpty() && tail.offset == 0) return StoreResult<>::success();
  return PrivateFile::writeAtomically(path, kept, root_);
}

StoreResult<std::vector<ConversationHistoryRecord>> ConversationHistoryStore::readAll() {
  std::lock_guard lock(mutex_);
  using Result = StoreResult<std::vector<ConversationHistoryRecord>>;
  auto read = PrivateFile::read(filePath(), root_, kMaximumReadBytes + 1, true);
  if (!read) return Result::failure(read.error());
  const PrivateFile::Read tail = std::move(read).value();
  if (tail.missing) return std::vector<ConversationHistoryRecord>{};
  return ConversationHistoryLines::decode(ConversationHistoryLines::wholeLines(tail.bytes, tail.offset > 0));
}

StoreResult<> ConversationHistoryStore::clear() {
  std::lock_guard lock(mutex_);
  const QString path = filePath();
  QFile file(path);
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return StoreResult<>::success();
  if (!file.remove()) return StoreResult<>::failure(file.errorString());
  return StoreResult<>::success();
}

}  // namespace kestrin
