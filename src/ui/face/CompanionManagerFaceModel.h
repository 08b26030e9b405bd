#pragma once
// The face's view of the coordinator: its published run status and audio level.

#include "ui/face/KestrinFaceCompanionModel.h"

namespace kestrin {

class CompanionManager;

class CompanionManagerFaceModel final : public KestrinFaceCompanionModel {
  Q_OBJECT
 public:
  // The manager must outlive the model (the app makes both and the manager lives longest).
  explicit CompanionManagerFaceModel(CompanionManager& manager, QObject* parent = nullptr);

  KestrinRunStatus runStatus() const override;
  double currentAudioPowerLevel() const override;

 private:
  CompanionManager& manager_;
};

}  // namespace kestrin
