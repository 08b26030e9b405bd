/*
 * Answers file questions with POSIX calls on the real file system. Helpers build paths under a
 * folder and list nvm's node installs with the newest version first. local() hands out one shared
 * probe built with no home folder, so its home is looked up from Qt on each call.
 */
#include "platform/system/FileProbe.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QVersionNumber>
#include <algorithm>
#include <vector>
#include <climits>
#include <cstdlib>

namespace kestrin {

const FileProbe& FileProbe::local() {
  // A function-local static is built once, on first call, and the language makes that first
  // construction thread-safe.
  static const LocalFileProbe probe;
  return probe;
}

// Trailing slashes are dropped but a lone "/" is kept: "/home/a//" becomes "/home/a".
LocalFileProbe::LocalFileProbe(QString homeFolder) : home_(std::move(homeFolder)) {
  while (home_.size() > 1 && home_.endsWith('/')) home_.chop(1);
}

// An empty home_ means asking Qt each time, not a value fixed at construction.
QString LocalFileProbe::homeFolder() const { return home_.isEmpty() ? QDir::homePath() : home_; }

bool LocalFileProbe::exists(const QString& path) const {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool LocalFileProbe::isDirectory(const QString& path) const {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LocalFileProbe::isExecutableFile(const QString& path) const {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // access() checks with the real user and group ids of the process.
  return ::access(native.constData(), X_OK) == 0;
}

std::optional<QStringList> LocalFileProbe::entries(const QString& folder) const {
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return std::nullopt;
  QStringList names;
  while (const dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    // Names are kept in readdir order, unsorted.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

QString LocalFileProbe::resolvingSymlinks(const QString& path) const {
  char resolved[PATH_MAX];
  // realpath fails when any part of the path is missing. The path then comes back as given.
  if (path.isEmpty() || !::realpath(QFile::encodeName(path).constData(), resolved)) return path;
  return QFile::decodeName(resolved);
}

QString pathInFolder(const QString& folder, const QString& relative) {
  // Example: "/" with ".nvm" gives "/.nvm", not "//.nvm".
  if (folder.endsWith('/')) return folder + relative;
  return folder + '/' + relative;
}

QStringList nvmNodeVersionFolders(const FileProbe& files) {
  const QString root = pathInFolder(files.homeFolder(), QStringLiteral(".nvm/versions/node"));
  const std::optional<QStringList> names = files.entries(root);
  if (!names) return {};
  struct Entry {
    QString name;
    QVersionNumber version;
  };
  std::vector<Entry> entries;
  for (const QString& name : *names) {
    qsizetype suffix = 0;
    const QString bare = name.startsWith('v') ? name.mid(1) : name;
    QVersionNumber version = QVersionNumber::fromString(bare, &suffix);
    // suffix is how far parsing got. "v20.1.0" gives bare "20.1.0" with suffix 6, its full length,
    // so it is a version. For "v20.1.0-rc", parsing stops at 6 of 9. For "default" it stops at 0
    // of 7. Both become null versions.
    if (suffix != bare.size()) version = {};  // "v20.1.0-rc" and "default" are not plain versions
    entries.push_back({name, version});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Null versions go after real ones. The stable sort keeps listing order among nulls and among
    // equal versions. Example: "v18.2.0", "default", "v20.1.0" sort to v20.1.0, v18.2.0, default.
    if (a.version.isNull() != b.version.isNull()) return b.version.isNull();
    return QVersionNumber::compare(a.version, b.version) > 0;
  });
  QStringList folders;
  // The folder uses the listed name, "v" prefix included.
  for (const Entry& e : entries) folders.push_back(pathInFolder(root, e.name));
  return folders;
}

}  // namespace kestrin
