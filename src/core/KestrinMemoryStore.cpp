/*
 * Keeps two size-capped Markdown memory files under one root: a profile shared by all workspaces,
 * and a volatile file for each workspace bucket, named by hashing the workspace path. Writes go
 * through PrivateFile, so each one replaces the whole file and leaves it readable by its owner
 * only. Loads return nothing for a file that is missing, unreadable, not UTF-8 or blank. One mutex
 * serializes writes, loads, folder creation and clearing within an instance, and clearAll removes
 * the whole root only after checking its folder names.
 */
#include "core/KestrinMemoryStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/PrivateFile.h"
#include "platform/system/DataFolders.h"
#include "support/Text.h"

namespace kestrin {

KestrinMemoryStore::KestrinMemoryStore(std::optional<QString> rootDirectory)
    : root_(rootDirectory.value_or(defaultRootDirectory())) {}

QString KestrinMemoryStore::defaultRootDirectory() {
  return DataFolders::applicationSupport() + QStringLiteral("/memory");
}

// Without a path, every caller shares the "default" bucket. Otherwise the name is the first 8
// bytes of the SHA-256 of the UTF-8 path, written as 16 lowercase hex characters.
QString KestrinMemoryStore::workspaceBucket(const std::optional<QString>& workspacePath) {
  if (!workspacePath) return QStringLiteral("default");
  // The path text is hashed as given: two spellings of one folder are two buckets.
  const QByteArray digest = QCryptographicHash::hash(workspacePath->toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.left(8).toHex());
}

QString KestrinMemoryStore::profilePath() const { return root_ + QStringLiteral("/PROFILE.md"); }

QString KestrinMemoryStore::volatilePath(const std::optional<QString>& workspacePath) const {
  return root_ + QStringLiteral("/workspaces/") + workspaceBucket(workspacePath) + QStringLiteral("/VOLATILE.md");
}

QByteArray KestrinMemoryStore::cutToCap(const QByteArray& utf8) {
  if (utf8.size() <= kMaximumFileBytes) return utf8;
  qsizetype length = kMaximumFileBytes;
  while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  return utf8.left(length);
}

StoreResult<> KestrinMemoryStore::write(const QString& path, const QString& content) {
  std::lock_guard lock(mutex_);
  // The parent folder is made first because writeAtomically puts its temporary file beside the
  // target.
  if (auto made = PrivateFile::createFolder(QFileInfo(path).absolutePath()); !made) return made;
  return PrivateFile::writeAtomically(path, cutToCap(content.toUtf8()));
}

std::optional<QString> KestrinMemoryStore::load(const QString& path) {
  std::lock_guard lock(mutex_);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  // Invalid UTF-8 is refused here because QString::fromUtf8 would quietly substitute replacement
  // characters for the bad bytes.
  if (!text::isValidUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
    return std::nullopt;
  }
  const QString content = QString::fromUtf8(bytes);
  // A whitespace-only file counts as absent, the same as a missing one.
  if (text::trimmed(content).isEmpty()) return std::nullopt;
  // Cut again on load so a file that grew past the cap outside this store still comes back within
  // it; cutting valid UTF-8 at a character boundary keeps it valid.
  return QString::fromUtf8(cutToCap(bytes));
}

namespace {

KestrinMemoryWriteResult toWriteResult(const StoreResult<>& result) {
  return result ? KestrinMemoryWriteResult::success() : KestrinMemoryWriteResult::failure(result.error());
}

}  // namespace

KestrinMemoryWriteResult KestrinMemoryStore::writeProfile(const QString& content) {
  return toWriteResult(write(profilePath(), content));
}

KestrinMemoryWriteResult KestrinMemoryStore::writeVolatile(const QString& content,
                                                           const std::optional<QString>& workspacePath) {
  return toWriteResult(write(volatilePath(workspacePath), content));
}

std::optional<QString> KestrinMemoryStore::loadProfile() { return load(profilePath()); }

std::optional<QString> KestrinMemoryStore::loadVolatile(const std::optional<QString>& workspacePath) {
  return load(volatilePath(workspacePath));
}

StoreResult<> KestrinMemoryStore::createRootDirectory() {
  std::lock_guard lock(mutex_);
  return PrivateFile::createFolder(root_);
}

StoreResult<> KestrinMemoryStore::clearAll() {
  std::lock_guard lock(mutex_);
  // Removal is recursive: refuse anything that is not plainly a Kestrin memory folder, so a bad
  // setting can never empty the home folder.
  const QString clean = QDir::cleanPath(root_);
  const QFileInfo info(clean);
  // Example: "/data/Kestrin/memory/" cleans to "/data/Kestrin/memory" and passes, while
  // "/data/memory" or a relative "Kestrin/memory" is refused. Relativeness is judged on root_
  // itself, and the folder names on the cleaned path.
  if (root_.isEmpty() || QDir::isRelativePath(root_) || info.fileName() != u"memory" ||
      QFileInfo(info.path()).fileName() != u"Kestrin") {
    return StoreResult<>::failure(
        QStringLiteral("Refusing to remove \"%1\": it is not a Kestrin memory folder.").arg(root_));
  }
  // A root that does not exist is already clear, so this is a success.
  if (!info.exists()) return StoreResult<>::success();
  if (!QDir(clean).removeRecursively()) {
    return StoreResult<>::failure(QStringLiteral("Could not remove everything in %1.").arg(clean));
  }
  return StoreResult<>::success();
}

}  // namespace kestrin
