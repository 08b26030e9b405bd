#include "core/stores/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/DataFolders.h"

namespace kestrin {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString absoluteClean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The folder `folder`, opened when it is ownRoot or lies below it and no level from ownRoot down
// is a link: a folder of the store's own. The folders above ownRoot are the user's to arrange
// (a linked data folder is fine); from ownRoot down, a link leads somewhere that is not ours.
// -1 otherwise, also when a level cannot be opened.
int openOwnFolder(const QString& folder, const QString& ownRoot) {
  if (ownRoot.isEmpty()) return -1;
  const QString root = absoluteClean(ownRoot);
  const QString clean = absoluteClean(folder);
  const QString prefix = root.endsWith(u'/') ? root : root + u'/';
  if (clean != root && !clean.startsWith(prefix)) return -1;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(QFile::encodeName(root).constData(), flags);
  if (clean == root) return fd;
  const QStringList levels = clean.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
  for (const QString& level : levels) {
    if (fd < 0) return -1;
    const int next = ::openat(fd, QFile::encodeName(level).constData(), flags);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Whether `path` names a regular file of the store's own: its folder is one (above), the entry
// itself is no link and the file has no other name (a hard link from elsewhere). With `opened`,
// that file must be the one open there, not one swapped in.
bool isOwnFile(const QString& path, const QString& ownRoot, int opened = -1) {
  const QFileInfo info(absoluteClean(path));
  const int folder = openOwnFolder(info.path(), ownRoot);
  if (folder < 0) return false;
  struct stat entry {};
  const bool found = ::fstatat(folder, QFile::encodeName(info.fileName()).constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(folder);
  if (!found || !S_ISREG(entry.st_mode) || entry.st_nlink != 1) return false;
  if (opened < 0) return true;
  struct stat file {};
  return ::fstat(opened, &file) == 0 && file.st_dev == entry.st_dev && file.st_ino == entry.st_ino;
}

}  // namespace

PrivateFile::Open& PrivateFile::Open::operator=(Open&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PrivateFile::Open::~Open() {
  if (fd_ >= 0) ::close(fd_);
}

StoreResult<> PrivateFile::writeAtomically(const QString& path, const QByteArray& bytes, const QString& ownRoot) {
  // A file there already that is not the store's own (reached through a link) is the user's: its
  // replacement keeps its mode, as the save file takes it over. Anything else ends up 0600.
  const bool keepMode = QFileInfo::exists(path) && !isOwnFile(path, ownRoot);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return StoreResult<>::failure(file.errorString());
  if (!keepMode) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(bytes) != bytes.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return StoreResult<>::failure(error);
  }
  if (!file.commit()) return StoreResult<>::failure(file.errorString());
  return StoreResult<>::success();
}

StoreResult<> PrivateFile::createFolder(const QString& folder, const QString& ownRoot) {
  const QString clean = absoluteClean(folder);
  // One level at a time, so every folder we make is private and the error names the level that failed.
  const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
  const QString root = ownRoot.isEmpty() ? clean : absoluteClean(ownRoot);
  QString current;
  for (const QString& part : parts) {
    current += u'/' + part;
    if (QFileInfo(current).isDir()) {
      // A folder made by an older version, or by hand, may let others in. One reached through a
      // link is not ours and keeps its mode.
      if (const int own = openOwnFolder(current, root); own >= 0) {
        DataFolders::restrictToOwner(own);
        ::close(own);
      }
      continue;
    }
    if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 && errno != EEXIST) {
      return StoreResult<>::failure(
          QStringLiteral("Could not create the folder %1: %2").arg(current, systemError(errno)));
    }
    if (!QFileInfo(current).isDir()) {
      return StoreResult<>::failure(QStringLiteral("Could not create the folder %1: a file is in the way.").arg(current));
    }
  }
  return StoreResult<>::success();
}

StoreResult<PrivateFile::Open> PrivateFile::openRegular(const QString& path, int flags, const QString& ownRoot) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for its other end (a reader for a
  // writer, a writer for a reader) on the caller's thread.
  Open file(::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.isOpen()) {
    if (errno == ENOENT) return Open();
    return StoreResult<Open>::failure(QStringLiteral("Could not open %1: %2").arg(path, systemError(errno)));
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    return StoreResult<Open>::failure(QStringLiteral("Could not read %1: %2").arg(path, systemError(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return StoreResult<Open>::failure(QStringLiteral("Could not open %1: it is not a regular file.").arg(path));
  }
  // Made private only when it is the store's own file, never what a link leads to.
  if (isOwnFile(path, ownRoot, file.fd())) DataFolders::restrictToOwner(file.fd());
  return file;
}

StoreResult<PrivateFile::Read> PrivateFile::read(const QString& path, const QString& ownRoot, qint64 maxBytes,
                                                 bool fromEnd) {
  auto opened = openRegular(path, O_RDONLY, ownRoot);
  if (!opened) return StoreResult<Read>::failure(opened.error());
  const Open file = std::move(opened).value();
  Read out;
  if (!file.isOpen()) {
    out.missing = true;
    return out;
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    return StoreResult<Read>::failure(QStringLiteral("Could not read %1: %2").arg(path, systemError(errno)));
  }
  out.fileSize = st.st_size;
  const qint64 length = std::min<qint64>(std::max<qint64>(maxBytes, 0), out.fileSize);
  out.offset = fromEnd ? out.fileSize - length : 0;
  out.bytes.resize(length);
  qint64 done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file.fd(), out.bytes.data() + done, static_cast<size_t>(length - done), out.offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StoreResult<Read>::failure(QStringLiteral("Could not read %1: %2").arg(path, systemError(errno)));
    if (n == 0) break;  // the file shrank meanwhile
    done += n;
  }
  out.bytes.truncate(done);
  return out;
}

}  // namespace kestrin
