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

StoreResult<> PrivateFile::writeAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return StoreResult<>::failure(file.errorString());
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(bytes) != bytes.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return StoreResult<>::failure(error);
  }
  if (!file.commit()) return StoreResult<>::failure(file.errorString());
  return StoreResult<>::success();
}

StoreResult<> PrivateFile::createFolder(const QString& folder, const QString& ownRoot) {
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // One level at a time, so every folder we make is private and the error names the level that failed.
  const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
  const QString root = ownRoot.isEmpty() ? clean : QDir::cleanPath(QFileInfo(ownRoot).absoluteFilePath());
  QString current;
  for (const QString& part : parts) {
    current += u'/' + part;
    const bool own = current == root || current.startsWith(root + u'/');
    if (QFileInfo(current).isDir()) {
      // A folder made by an older version, or by hand, may let others in.
      if (own) DataFolders::restrictToOwner(current);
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

StoreResult<PrivateFile::Open> PrivateFile::openRegular(const QString& path, int flags) {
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
  DataFolders::restrictToOwner(file.fd());
  return file;
}

StoreResult<PrivateFile::Read> PrivateFile::read(const QString& path, qint64 maxBytes, bool fromEnd) {
  auto opened = openRegular(path, O_RDONLY);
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
