/*
 * Adapts the coordinator to the face's model interface: the getters read the manager's current
 * values on every call, and its change signals are forwarded as the model's own.
 */
#include "ui/face/CompanionManagerFaceModel.h"

#include "core/coordinator/CompanionManager.h"

namespace kestrin {

CompanionManagerFaceModel::CompanionManagerFaceModel(CompanionManager& manager, QObject* parent)
    : KestrinFaceCompanionModel(parent), manager_(manager) {
  // Signal-to-signal connections tell the model's listeners of every change in the manager without
  // the model caching any value.
  connect(&manager_, &CompanionManager::runStatusChanged, this, &KestrinFaceCompanionModel::runStatusChanged);
  connect(&manager_, &CompanionManager::currentAudioPowerLevelChanged, this,
          &KestrinFaceCompanionModel::currentAudioPowerLevelChanged);
}

KestrinRunStatus CompanionManagerFaceModel::runStatus() const { return manager_.runStatus(); }

double CompanionManagerFaceModel::currentAudioPowerLevel() const { return manager_.currentAudioPowerLevel(); }

}  // namespace kestrin
