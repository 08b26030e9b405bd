#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrin {

// The file tests that finding programs and tool folders rests on: what exists, what is an
// executable file, folder listings, link resolution and the user's home folder.
class FileProbe {
 public:
  virtual ~FileProbe() = default;

  // The current user's home folder, without a trailing slash.
  virtual QString homeFolder() const = 0;
  // Something (a file or a folder) is at path; symbolic links are followed.
  virtual bool exists(const QString& path) const = 0;
  virtual bool isDirectory(const QString& path) const = 0;
  // A regular file (after following links) that this process may execute. A folder never is.
  virtual bool isExecutableFile(const QString& path) const = 0;
  // The names in a folder (without "." and ".."), in the order the file system gives them;
  // nothing when the folder cannot be listed.
  virtual std::optional<QStringList> entries(const QString& folder) const = 0;
  // path with every symbolic link in it resolved; path unchanged when that is not possible.
  virtual QString resolvingSymlinks(const QString& path) const = 0;

  // The real file system with the home folder from $HOME.
  static const FileProbe& local();
};

// Answers from the real file system; the home folder can be given (tests use a temporary one).
class LocalFileProbe : public FileProbe {
 public:
  explicit LocalFileProbe(QString homeFolder = {});

  QString homeFolder() const override;
  bool exists(const QString& path) const override;
  bool isDirectory(const QString& path) const override;
  bool isExecutableFile(const QString& path) const override;
  std::optional<QStringList> entries(const QString& folder) const override;
  QString resolvingSymlinks(const QString& path) const override;

 private:
  QString home_;
};

}  // namespace kestrin

namespace kestrin {

// home + "/" + relative, without doubling a slash when home is "/".
QString pathInFolder(const QString& folder, const QString& relative);

// The node installs of nvm (~/.nvm/versions/node/<version>), newest version first; names that are
// not versions follow in listing order. Empty when nvm is not installed.
QStringList nvmNodeVersionFolders(const FileProbe& files);

}  // namespace kestrin
