#pragma once
// The working folder of the agent thread started last: written when a thread's developer
// instructions are built, read when the agent rewrites a memory file, so memory_write lands in
// the volatile file of the folder the running thread works in. Guarded by its own lock: the
// instructions are built inside the session set-up while tool calls arrive on the main thread.

#include <QString>
#include <mutex>
#include <optional>

namespace kestrin {

class CodexAppServerMemoryWorkspacePath {
 public:
  void set(std::optional<QString> path) {
    std::lock_guard lock(mutex_);
    storedPath_ = std::move(path);
  }
  std::optional<QString> value() const {
    std::lock_guard lock(mutex_);
    return storedPath_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<QString> storedPath_;
};

}  // namespace kestrin
