#pragma once
// The workspace folder the user chose: kept under selectedWorkspacePath in the settings store,
// announced to the windows on every change, and checked against the file system on every read.

#include <QObject>
#include <QString>
#include <optional>

namespace kestrin {

class DefaultsStore;

struct WorkspaceSelectionStatus {
  enum class Kind { selected, missing, notSelected };

  Kind kind = Kind::notSelected;
  QString path;  // the stored path for selected and missing

  friend bool operator==(const WorkspaceSelectionStatus&, const WorkspaceSelectionStatus&) = default;
};

class WorkspaceSettingsStore final : public QObject {
  Q_OBJECT

 public:
  explicit WorkspaceSettingsStore(DefaultsStore& defaults, QObject* parent = nullptr);

  const std::optional<QString>& selectedWorkspacePath() const { return path_; }
  // Persists at once (nullopt removes the key) and emits selectedWorkspacePathChanged.
  void setSelectedWorkspacePath(std::optional<QString> path);

  WorkspaceSelectionStatus selectedWorkspaceStatus() const;
  bool canOpenSelectedWorkspace() const;

 signals:
  void selectedWorkspacePathChanged();

 private:
  void persist();

  DefaultsStore& defaults_;
  std::optional<QString> path_;
};

}  // namespace kestrin
