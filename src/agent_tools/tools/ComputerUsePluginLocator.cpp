#include "agent_tools/tools/ComputerUsePluginLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::ComputerUsePluginLocator {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Compares a and b character by character, except that a run of digits in both compares by its
// value: leading zeros are skipped, then the longer run is larger, then the first differing digit
// decides. No run is ever turned into a number, so any length compares without overflow.
int numericCompare(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      while (i < a.size() && a[i] == u'0' && i + 1 < a.size() && isDigit(a[i + 1])) ++i;
      while (j < b.size() && b[j] == u'0' && j + 1 < b.size() && isDigit(b[j + 1])) ++j;
      qsizetype endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      for (; i < endA; ++i, ++j) {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      }
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The agent is told to run this file: it must be a regular file we may execute, and one that no
// other user could have replaced the contents of (no group or world write bit).
bool isTrustworthyExecutable(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return ::access(native.constData(), X_OK) == 0;
}

}  // namespace

QString defaultBaseDirectory(const FileProbe& files) {
  return pathInFolder(files.homeFolder(), QStringLiteral(".codex/plugins/cache/openai-bundled/computer-use"));
}

std::optional<QString> highestVersion(const QStringList& names) {
  std::optional<QString> kept;
  for (const QString& name : names) {
    if (name.startsWith(u'.')) continue;
    if (!kept || numericCompare(*kept, name) < 0) kept = name;
  }
  return kept;
}

std::optional<ComputerUsePluginInstallation> locate(const QString& baseDirectory) {
  // Real folders only: a link is not a version folder. Sorted by name so that, of two names equal
  // in the numeric order ("1.01" and "1.1"), the choice does not depend on the file system.
  const QDir base(baseDirectory);
  const QStringList folders =
      base.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  const std::optional<QString> version = highestVersion(folders);
  if (!version) return std::nullopt;

  const QString root = pathInFolder(baseDirectory, *version);
  const QString binary = pathInFolder(root, QString::fromUtf8(kMcpBinaryRelativePath));
  const QString skill = pathInFolder(root, QString::fromUtf8(kSkillRelativePath));
  if (!isTrustworthyExecutable(binary) || !QFileInfo::exists(skill)) return std::nullopt;
  return ComputerUsePluginInstallation{*version, root, binary, skill};
}

}  // namespace kestrin::ComputerUsePluginLocator
