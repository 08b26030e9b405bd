#pragma once
// A file probe over a temporary folder that stands in for "/": absolute paths are looked up
// below root, so fixed places such as /usr/local/bin or /opt/homebrew/bin can be staged for a
// test. The home folder is /home/user inside it.

#include <QDir>

#include "platform/system/FileProbe.h"

namespace kestrin::test {

class RootedFileProbe final : public FileProbe {
 public:
  explicit RootedFileProbe(QString root, QString home = QStringLiteral("/home/user"))
      : root_(QDir(root).canonicalPath()), home_(std::move(home)) {}

  QString homeFolder() const override { return home_; }
  bool exists(const QString& path) const override { return real_.exists(map(path)); }
  bool isDirectory(const QString& path) const override { return real_.isDirectory(map(path)); }
  bool isExecutableFile(const QString& path) const override { return real_.isExecutableFile(map(path)); }
  std::optional<QStringList> entries(const QString& folder) const override { return real_.entries(map(folder)); }
  QString resolvingSymlinks(const QString& path) const override {
    const QString resolved = real_.resolvingSymlinks(map(path));
    if (resolved == map(path) && !real_.exists(resolved)) return path;
    return resolved.startsWith(root_ + '/') ? resolved.mid(root_.size()) : resolved;
  }

  // Where path lives on the real file system.
  QString map(const QString& path) const { return path.startsWith('/') ? root_ + path : path; }

 private:
  QString root_;
  QString home_;
  LocalFileProbe real_;
};

}  // namespace kestrin::test
