#pragma once
// Whole-file writes for the stores' per-user files: the new content replaces the old in one step,
// so a reader sees either version, and the file is readable by its owner only.

#include <QByteArray>
#include <QString>

#include "core/StoreResult.h"

namespace kestrin {

class PrivateFile {
 public:
  PrivateFile() = delete;

  // Writes bytes to a temporary file beside path, then renames it over path (mode 0600).
  static StoreResult<> writeAtomically(const QString& path, const QByteArray& bytes);
  // Creates folder and any missing parents; folders it makes get mode 0700.
  static StoreResult<> createFolder(const QString& folder);
};

}  // namespace kestrin
