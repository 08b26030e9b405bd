#include "platform/system/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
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
