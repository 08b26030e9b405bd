#include "core/ConversationHistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include "core/PrivateFile.h"
#include "platform/system/DataFolders.h"

namespace kestrin {

namespace {

// The non-empty lines of a file's bytes, in file order. Works on bytes so that one damaged line
// (a hand edit, a bad sector) cannot make the rest of the history unreadable or untrimmable.
std::vector<QByteArrayView> splitLines(const QByteArray& bytes) {
  std::vector<QByteArrayView> lines;
  qsizetype start = 0;
  while (start <= bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    if (end > start) lines.emplace_back(bytes.constData() + start, end - start);
    start = end + 1;
  }
  return lines;
}

StoreResult<QByteArray> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return StoreResult<QByteArray>::failure(file.errorString());
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return StoreResult<QByteArray>::failure(file.errorString());
  return bytes;
}

// True for an empty file too; false when the last byte is not a line feed.
bool endsWithLineFeed(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return true;
  char last = '\n';
  if (!file.seek(file.size() - 1) || !file.getChar(&last)) return true;
  return last == '\n';
}

}  // namespace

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

  const QString path = filePath();
  if (QFileInfo::exists(path)) {
    // A writer killed mid-line leaves the file without its last line feed; the new line starts on
    // a line of its own instead of joining the broken one, which would cost both.
    if (!endsWithLineFeed(path)) line.prepend('\n');
    // O_APPEND: each line lands at the end even when another store instance wrote since.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
      return StoreResult<>::failure(file.errorString());
    }
    if (file.write(line) != line.size() || !file.flush()) {
      const QString error = file.errorString();
      file.close();
      return StoreResult<>::failure(error);
    }
    file.close();
  } else if (auto written = PrivateFile::writeAtomically(path, line); !written) {
    return written;
  }
  return trimIfNeeded();
}

StoreResult<> ConversationHistoryStore::trimIfNeeded() {
  const QString path = filePath();
  const QFileInfo info(path);
  if (!info.exists()) return StoreResult<>::success();
  if (info.size() <= kTrimThresholdBytes) return StoreResult<>::success();

  auto read = readFile(path);
  if (!read) return StoreResult<>::failure(read.error());
  const QByteArray bytes = std::move(read).value();
  const std::vector<QByteArrayView> lines = splitLines(bytes);
  if (lines.empty()) return StoreResult<>::success();

  // Keep the newest lines that fit; the newest always stays, and the first line that does not
  // fit ends the walk so the kept lines are one unbroken tail of the file.
  std::size_t first = lines.size() - 1;
  qint64 total = lines.back().size() + 1;
  while (first > 0) {
    const qint64 withPrevious = total + lines[first - 1].size() + 1;
    if (withPrevious > kTrimTargetBytes) break;
    total = withPrevious;
    --first;
  }
  QByteArray kept;
  kept.reserve(total);
  for (std::size_t i = first; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.append('\n');
  }
  return PrivateFile::writeAtomically(path, kept);
}

StoreResult<std::vector<ConversationHistoryRecord>> ConversationHistoryStore::readAll() {
  std::lock_guard lock(mutex_);
  using Result = StoreResult<std::vector<ConversationHistoryRecord>>;
  const QString path = filePath();
  if (!QFileInfo::exists(path)) return std::vector<ConversationHistoryRecord>{};
  auto read = readFile(path);
  if (!read) return Result::failure(read.error());
  const QByteArray bytes = std::move(read).value();
  std::vector<ConversationHistoryRecord> records;
  for (QByteArrayView line : splitLines(bytes)) {
    // The JSON parser rejects invalid UTF-8, so a damaged line is skipped like any other bad line.
    if (auto record = ConversationHistoryRecord::fromJsonLine(std::string_view(line.data(), line.size()))) {
      records.push_back(std::move(*record));
    }
  }
  return records;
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
