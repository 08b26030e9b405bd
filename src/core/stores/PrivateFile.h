#pragma once
// The stores' per-user files: whole-file writes that replace the old content in one step, and
// reads and opens that take only a regular file, never wait on a pipe or device, and read a
// bounded amount. Every file and folder of a store's own is left readable by its owner only: its
// top folder and what lies below it, reached without a link. What a link there leads to is the
// user's, wherever it is, and keeps its mode.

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

  // Writes bytes to a temporary file beside path, then renames it over path: mode 0600, but for a
  // file that existed outside the store's own top folder ownRoot (a link's target), whose mode stays.
  static StoreResult<> writeAtomically(const QString& path, const QByteArray& bytes, const QString& ownRoot);
  // Creates folder and any missing parents; folders it makes get mode 0700. The folder itself, and
  // every folder between ownRoot (the store's own top folder, when given) and it, are made 0700
  // also when they already existed, unless reached through a link.
  static StoreResult<> createFolder(const QString& folder, const QString& ownRoot = {});
  // Opens path with flags (O_RDONLY, O_RDWR | O_APPEND, ...) when it is a regular file, and makes
  // it 0600 when it is the store's own (under ownRoot, no link on the way). A named pipe, a device
  // or a folder in its place fails at once instead of blocking. A missing file is no failure: the
  // result is not open.
  static StoreResult<Open> openRegular(const QString& path, int flags, const QString& ownRoot);
  // At most maxBytes of the regular file at path (opened as above): its first ones, or with
  // fromEnd its last ones.
  static StoreResult<Read> read(const QString& path, const QString& ownRoot, qint64 maxBytes, bool fromEnd = false);
};

}  // namespace kestrin
