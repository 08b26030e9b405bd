/*
 * Implements the two PrivateFile helpers: QSaveFile gives writes that replace the file in one
 * step, and POSIX mkdir makes owner-only folders one level at a time.
 */
#include "core/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kestrin {

StoreResult<> PrivateFile::writeAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return StoreResult<>::failure(file.errorString());
  // Owner-only permissions are requested before any bytes are written.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(bytes) != bytes.size()) {
    // The error text is taken before cancelWriting, which discards the temporary file and leaves
    // any existing file at path untouched.
    const QString error = file.errorString();
    file.cancelWriting();
    return StoreResult<>::failure(error);
  }
  if (!file.commit()) return StoreResult<>::failure(file.errorString());
  return StoreResult<>::success();
}

StoreResult<> PrivateFile::createFolder(const QString& folder) {
  const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (QFileInfo(clean).isDir()) return StoreResult<>::success();
  // One level at a time, so every folder we make is private and the error names the level that failed.
  const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
  QString current;
  for (const QString& part : parts) {
    current += u'/' + part;
    if (QFileInfo(current).isDir()) continue;
    // EEXIST is accepted for a level that was created in the meantime, and the check below then
    // catches a plain file of that name. Example: "/a/b/c" tries "/a", "/a/b" and "/a/b/c",
    // skipping levels that already exist, whose modes are left unchanged.
    if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 && errno != EEXIST) {
      return StoreResult<>::failure(
          QStringLiteral("Could not create the folder %1: %2").arg(current, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!QFileInfo(current).isDir()) {
      return StoreResult<>::failure(QStringLiteral("Could not create the folder %1: a file is in the way.").arg(current));
    }
  }
  return StoreResult<>::success();
}

}  // namespace kestrin
