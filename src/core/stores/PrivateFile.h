#pragma once
// The stores' per-user files: whole-file writes that replace the old content in one step, and
// reads and opens that take only a regular file, never wait on a pipe or device, and read a
// bounded amount. Every file and folder the stores touch is left readable by its owner only.

#include <QByteArray>
#include <QString>

#include "core/stores/StoreResult.h"

namespace kestrin {

class PrivateFile {
 public:
  PrivateFile() = delete;

  // A descriptor of an open regular file, closed with the object; none when the file is missing.
  class Open {
   public:
    Open() = default;
    explicit Open(int fd) : fd_(fd) {}
    Open(Open&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Open& operator=(Open&& other) noexcept;
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    ~Open();
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

   private:
    int fd_ = -1;
  };

  // What a bounded read took: bytes from offset on, of a file of fileSize bytes.
  struct Read {
    QByteArray bytes;
    qint64 offset = 0;
    qint64 fileSize = 0;
    bool missing = false;
  };

  // Writes bytes to a temporary file beside path, then renames it over path (mode 0600).
  static StoreResult<> writeAtomically(const QString& path, const QByteArray& bytes);
  // Creates folder and any missing parents; folders it makes get mode 0700. The folder itself, and
  // every folder between ownRoot (the store's own top folder, when given) and it, are made 0700
  // also when they already existed.
  static StoreResult<> createFolder(const QString& folder, const QString& ownRoot = {});
  // Opens path with flags (O_RDONLY, O_RDWR | O_APPEND, ...) when it is a regular file, and makes
  // it 0600. A named pipe, a device or a folder in its place fails at once instead of blocking.
  // A missing file is no failure: the result is not open.
  static StoreResult<Open> openRegular(const QString& path, int flags);
  // At most maxBytes of the regular file at path: its first ones, or with fromEnd its last ones.
  static StoreResult<Read> read(const QString& path, qint64 maxBytes, bool fromEnd = false);
};

}  // namespace kestrin
