#include "core/stores/WorkspaceSettingsStore.h"

#include <QFileInfo>

#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin {

WorkspaceSettingsStore::WorkspaceSettingsStore(DefaultsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
  const QVariant stored = defaults_.value(SettingsKeys::selectedWorkspacePath.key());
  if (stored.typeId() == QMetaType::QString) path_ = stored.toString();
  // Written back once, so a key that held something other than text is removed.
  persist();
}

void WorkspaceSettingsStore::setSelectedWorkspacePath(std::optional<QString> path) {
  path_ = std::move(path);
  persist();
  emit selectedWorkspacePathChanged();
}

void WorkspaceSettingsStore::persist() {
  const QString key = SettingsKeys::selectedWorkspacePath.key();
  if (path_) {
    defaults_.setString(key, *path_);
  } else {
    defaults_.remove(key);
  }
}

WorkspaceSelectionStatus WorkspaceSettingsStore::selectedWorkspaceStatus() const {
  if (!path_) return {};
  // Checked on every read: the folder may have been deleted or created since it was chosen.
  using Kind = WorkspaceSelectionStatus::Kind;
  return {QFileInfo(*path_).isDir() ? Kind::selected : Kind::missing, *path_};
}

bool WorkspaceSettingsStore::canOpenSelectedWorkspace() const {
  return selectedWorkspaceStatus().kind == WorkspaceSelectionStatus::Kind::selected;
}

}  // namespace kestrin
