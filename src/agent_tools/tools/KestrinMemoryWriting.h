#pragma once
// The port through which the memory_write tool replaces one of the user's two memory files. The
// memory store of the companion core implements it; the tool layer never sees the store itself.

#include <QString>
#include <optional>
#include <utility>

namespace kestrin {

// Success, or the text that says why a write failed (shown to the agent as it stands).
class [[nodiscard]] KestrinMemoryWriteResult {
 public:
  static KestrinMemoryWriteResult success() { return KestrinMemoryWriteResult(true, {}); }
  static KestrinMemoryWriteResult failure(QString description) {
    return KestrinMemoryWriteResult(false, std::move(description));
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const QString& error() const { return error_; }

 private:
  KestrinMemoryWriteResult(bool ok, QString description) : ok_(ok), error_(std::move(description)) {}

  bool ok_;
  QString error_;
};

class KestrinMemoryWriting {
 public:
  virtual ~KestrinMemoryWriting() = default;
  // Replaces the profile shared by every workspace with content.
  virtual KestrinMemoryWriteResult writeProfile(const QString& content) = 0;
  // Replaces the volatile file of workspacePath's bucket; no path means the default bucket.
  virtual KestrinMemoryWriteResult writeVolatile(const QString& content,
                                                 const std::optional<QString>& workspacePath) = 0;
};

}  // namespace kestrin
