#pragma once
// The settings window's view of the coordinator: its four permission flags, passed on as they
// change, and the screen-content and memory operations.

#include "ui/windows/KestrinSettingsModel.h"

namespace kestrin {

class CompanionManager;

class CompanionManagerSettingsModel final : public KestrinSettingsModel {
  Q_OBJECT
 public:
  // The manager must outlive the model.
  explicit CompanionManagerSettingsModel(CompanionManager& manager, QObject* parent = nullptr);

  bool hasMicrophonePermission() const override;
  bool hasAccessibilityPermission() const override;
  bool hasScreenRecordingPermission() const override;
  bool hasScreenContentPermission() const override;
  void requestScreenContentPermission() override;
  void refreshPermissions() override;
  void revealMemoryInFinder() override;
  void clearMemory() override;

 private:
  CompanionManager& manager_;
};

}  // namespace kestrin
