#pragma once
// Where Kestrin keeps per-user data: $XDG_DATA_HOME/Kestrin (default ~/.local/share/Kestrin),
// and a private folder for short-lived files such as screenshots.

#include <QString>

namespace kestrin {

class DataFolders {
 public:
  // Absolute path, never empty. Not created.
  static QString applicationSupport();
  // Creates path (and parents) with mode 0700 for the folders it makes. True when it exists after.
  static bool ensurePrivateFolder(const QString& path);
  // A 0700 folder under $XDG_RUNTIME_DIR (or the temp folder) for temporary files; created.
  static QString privateTemporaryFolder();
  // Takes group and other access away from a file of the user's that holds what the user said,
  // saw or configured: a folder becomes 0700, a regular file 0600. Links are never followed, and
  // what belongs to another user is left alone. False when a change was needed and failed.
  static bool restrictToOwner(const QString& path);
  // The same for an open file.
  static bool restrictToOwner(int fd);
};

}  // namespace kestrin
