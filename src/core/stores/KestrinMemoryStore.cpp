#include "core/stores/KestrinMemoryStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/stores/PrivateFile.h"
#include "platform/system/DataFolders.h"
#include "support/Text.h"

namespace kestrin {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Folders nested deeper than this under the memory folder are not Kestrin's: they are refused.
constexpr int kMaximumRemovalDepth = 32;

// Removes the folder `name` in the open folder `parent` and everything in it, never following a
// link: every level is opened relative to the one above with O_NOFOLLOW, so a folder swapped for
// a link while the removal runs is removed as a link, not entered. False when anything stayed.
bool removeTree(int parent, const char* name, int depth) {
  if (depth > kMaximumRemovalDepth) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Not a folder (any more): a link or a file, removed as it is.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    return errno == ENOENT;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(dir)) {
    const char* child = entry->d_name;
    if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      removed = removed && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      removed = removeTree(fd, child, depth + 1) && removed;
    } else if (::unlinkat(fd, child, 0) != 0 && errno != ENOENT) {
      removed = false;
    }
  }
  ::closedir(dir);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

}  // namespace

KestrinMemoryStore::KestrinMemoryStore(std::optional<QString> rootDirectory)
    : root_(rootDirectory.value_or(defaultRootDirectory())) {}

QString KestrinMemoryStore::defaultRootDirectory() {
  return DataFolders::applicationSupport() + QStringLiteral("/memory");
}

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
  if (auto made = PrivateFile::createFolder(QFileInfo(path).absolutePath(), root_); !made) return made;
  return PrivateFile::writeAtomically(path, cutToCap(content.toUtf8()), root_);
}

std::optional<QString> KestrinMemoryStore::load(const QString& path) {
  std::lock_guard lock(mutex_);
  // Only what the cap keeps is read (and 3 bytes more, to see where the last character ends): a
  // huge file or a named pipe in its place cannot hold up the caller.
  auto read = PrivateFile::read(path, root_, kMaximumFileBytes + 3);
  if (!read || read.value().missing) return std::nullopt;
  const QByteArray kept = cutToCap(read.value().bytes);
  if (!text::isValidUtf8(std::string_view(kept.constData(), static_cast<std::size_t>(kept.size())))) {
    return std::nullopt;
  }
  QString content = QString::fromUtf8(kept);
  if (text::trimmed(content).isEmpty()) return std::nullopt;
  return content;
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
  if (root_.isEmpty() || QDir::isRelativePath(root_) || info.fileName() != u"memory" ||
      QFileInfo(info.path()).fileName() != u"Kestrin") {
    return StoreResult<>::failure(
        QStringLiteral("Refusing to remove \"%1\": it is not a Kestrin memory folder.").arg(root_));
  }
  const int parent = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno == ENOENT) return StoreResult<>::success();
    return StoreResult<>::failure(QStringLiteral("Could not open %1: %2").arg(info.path(), systemError(errno)));
  }
  const QByteArray name = QFile::encodeName(info.fileName());
  struct stat st {};
  QString error;
  if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) error = QStringLiteral("Could not read %1: %2").arg(clean, systemError(errno));
  } else if (S_ISLNK(st.st_mode)) {
    // A memory folder that is a link: the link goes, and whatever it points to stays untouched.
    // The next write makes a private folder of our own in its place.
    if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT) {
      error = QStringLiteral("Could not remove the link %1: %2").arg(clean, systemError(errno));
    }
  } else if (!S_ISDIR(st.st_mode)) {
    error = QStringLiteral("Refusing to remove \"%1\": it is not a folder.").arg(clean);
  } else if (!removeTree(parent, name.constData(), 0)) {
    error = QStringLiteral("Could not remove everything in %1.").arg(clean);
  }
  ::close(parent);
  if (!error.isEmpty()) return StoreResult<>::failure(error);
  return StoreResult<>::success();
}

}  // namespace kestrin
