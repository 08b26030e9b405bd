#pragma once
// The agent's two memory files about the user: "PROFILE.md" shared by every workspace, and a
// "VOLATILE.md" per workspace folder, each kept to 16384 bytes of UTF-8.

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>

#include "agent_tools/tools/KestrinMemoryWriting.h"
#include "core/stores/StoreResult.h"

namespace kestrin {

class KestrinMemoryStore final : public KestrinMemoryWriting {
 public:
  static constexpr qsizetype kMaximumFileBytes = 16384;

  // No folder: defaultRootDirectory(). Touches no file.
  explicit KestrinMemoryStore(std::optional<QString> rootDirectory = std::nullopt);

  // Replace the whole file; content beyond the cap is dropped silently at a character boundary.
  KestrinMemoryWriteResult writeProfile(const QString& content) override;
  KestrinMemoryWriteResult writeVolatile(const QString& content,
                                         const std::optional<QString>& workspacePath) override;

  // nullopt when the file is missing, not a regular file, or its first kMaximumFileBytes (all
  // that is read) are not UTF-8 or blank.
  std::optional<QString> loadProfile();
  std::optional<QString> loadVolatile(const std::optional<QString>& workspacePath);

  StoreResult<> createRootDirectory();
  // Removes the root folder and everything in it without following any link: a root that is a
  // link is removed itself, and its target stays as it is. A missing root is no error; anything
  // else than a folder or a link in the root's place is refused.
  StoreResult<> clearAll();

  const QString& rootDirectory() const { return root_; }
  QString profilePath() const;
  QString volatilePath(const std::optional<QString>& workspacePath) const;

  static QString defaultRootDirectory();
  // "default" without a path; else the first 8 bytes of the SHA-256 of the path text, in hex.
  static QString workspaceBucket(const std::optional<QString>& workspacePath);
  // The longest prefix of at most kMaximumFileBytes that does not end inside a UTF-8 sequence.
  static QByteArray cutToCap(const QByteArray& utf8);

 private:
  StoreResult<> write(const QString& path, const QString& content);
  std::optional<QString> load(const QString& path);

  QString root_;
  std::mutex mutex_;
};

}  // namespace kestrin
