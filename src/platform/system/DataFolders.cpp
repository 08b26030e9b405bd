#include "platform/system/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {
QString homeOrFallback() {
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty() || QDir::isRelativePath(home)) home = QDir::homePath();
  if (home.isEmpty() || QDir::isRelativePath(home)) home = QDir::tempPath() + "/kestrin-" + QString::number(getuid());
  return home;
}
}  // namespace

QString DataFolders::applicationSupport() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = homeOrFallback() + "/.local/share";
  return QDir::cleanPath(base + "/Kestrin");
}

bool DataFolders::ensurePrivateFolder(const QString& path) {
  QFileInfo info(path);
  if (info.isDir()) return true;
  // Make missing parents one at a time so each new level gets 0700.
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QStringList parts = clean.split('/', Qt::SkipEmptyParts);
  QString current;
  for (const QString& part : parts) {
    current += "/" + part;
    if (QFileInfo(current).isDir()) continue;
    if (!QDir().mkdir(current)) return QFileInfo(clean).isDir();
    QFile::setPermissions(current, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return QFileInfo(clean).isDir();
}

namespace {

// The mode a file of the user's should have, or nullopt when it is fine as it is or not ours.
std::optional<mode_t> ownerOnlyMode(const struct stat& st) {
  if (st.st_uid != getuid()) return std::nullopt;
  if ((st.st_mode & 077) == 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return mode_t{0700};
  if (S_ISREG(st.st_mode)) return mode_t{0600};
  return std::nullopt;
}

}  // namespace

bool DataFolders::restrictToOwner(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW: the mode changed is the entry's own, never a link target's; O_NONBLOCK: a named
  // pipe in its place does not wait for a writer.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    const bool done = restrictToOwner(fd);
    ::close(fd);
    return done;
  }
  if (errno == ELOOP) return true;  // a link: left alone
  // A file its owner may not read (mode 0200) cannot be opened to change it.
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0) return false;
  const auto mode = ownerOnlyMode(st);
  return !mode || ::chmod(name.constData(), *mode) == 0;
}

bool DataFolders::restrictToOwner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto mode = ownerOnlyMode(st);
  return !mode || ::fchmod(fd, *mode) == 0;
}

QString DataFolders::privateTemporaryFolder() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || QDir::isRelativePath(base) || !QFileInfo(base).isWritable()) base = QDir::tempPath();
  const QString folder = base + "/kestrin-" + QString::number(getuid());
  ensurePrivateFolder(folder);
  // A shared temp folder may hold a same-named entry planted by someone else: use it only when it
  // is a real folder of ours.
  const QFileInfo info(folder);
  if (!info.isSymLink() && info.isDir() && info.ownerId() == getuid()) {
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
  }
  QByteArray pattern = QFile::encodeName(base + "/kestrin-XXXXXX");
  if (mkdtemp(pattern.data()) != nullptr) return QFile::decodeName(pattern);
  return folder;
}

}  // namespace kestrin
