#pragma once
// The login item as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/kestrin.desktop"
// (~/.config/autostart when the variable is unset or not absolute). The entry runs the program
// at `executablePath`; the session starts it at login unless the entry hides itself.

#include <QString>

#include "platform/system/LoginItemService.h"

namespace kestrin {

class XdgAutostartLoginItem final : public LoginItemService {
 public:
  static constexpr const char* kFileName = "kestrin.desktop";

  // executablePath: absolute path of the program to start. autostartFolder: empty for the
  // user's autostart folder.
  explicit XdgAutostartLoginItem(QString executablePath, QString autostartFolder = {});

  // enabled: our entry is there and not hidden; notRegistered: no entry, or one hidden or
  // switched off for every desktop; notFound: the program the entry's Exec line names is not an
  // executable file.
  LoginItemStatus status() const override;
  // Writes the entry (replacing any there), creating the folder; the file is written whole to a
  // temporary name first, so a failed write never leaves half an entry.
  std::optional<QString> registerItem() override;
  // Removes the entry; a missing entry is no error.
  std::optional<QString> unregisterItem() override;

  QString entryPath() const;
  const QString& executablePath() const { return executablePath_; }

  static QString defaultAutostartFolder();
  // The whole entry for a program.
  static QByteArray entryText(const QString& executablePath);
  // One argument of an Exec line: quoted when it holds a reserved character, with `"`, `` ` ``,
  // `$` and `\` escaped inside the quotes and `%` doubled; then the string escapes of the
  // desktop-entry format applied (so a backslash of the path is written as four).
  static QString execArgument(const QString& argument);

 private:
  QString executablePath_;
  QString folder_;
};

}  // namespace kestrin
