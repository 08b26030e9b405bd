/*
 * Adapts CompanionManager to the KestrinSettingsModel interface: each permission query and each
 * action forwards straight to the referenced manager, and the manager's permissionsChanged signal
 * is passed on as the model's own.
 */
#include "ui/windows/CompanionManagerSettingsModel.h"

#include "core/coordinator/CompanionManager.h"

namespace kestrin {

CompanionManagerSettingsModel::CompanionManagerSettingsModel(CompanionManager& manager, QObject* parent)
    : KestrinSettingsModel(parent), manager_(manager) {
  // A signal-to-signal connection: the model emits permissionsChanged each time the manager does,
  // so views that watch only the model still learn of changes. Qt drops the connection when either
  // object is destroyed.
  connect(&manager_, &CompanionManager::permissionsChanged, this, &KestrinSettingsModel::permissionsChanged);
}

bool CompanionManagerSettingsModel::hasMicrophonePermission() const { return manager_.hasMicrophonePermission(); }
bool CompanionManagerSettingsModel::hasAccessibilityPermission() const { return manager_.hasAccessibilityPermission(); }
bool CompanionManagerSettingsModel::hasScreenRecordingPermission() const {
  return manager_.hasScreenRecordingPermission();
}
bool CompanionManagerSettingsModel::hasScreenContentPermission() const { return manager_.hasScreenContentPermission(); }
void CompanionManagerSettingsModel::requestScreenContentPermission() { manager_.requestScreenContentPermission(); }
void CompanionManagerSettingsModel::refreshPermissions() { manager_.refreshAllPermissions(); }
void CompanionManagerSettingsModel::revealMemoryInFinder() { manager_.revealMemoryInFinder(); }
void CompanionManagerSettingsModel::clearMemory() { manager_.clearMemory(); }

}  // namespace kestrin
