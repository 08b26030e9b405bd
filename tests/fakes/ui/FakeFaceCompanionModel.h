#pragma once
// A companion the face can follow: the test sets its run status and level and it signals.

#include "ui/face/KestrinFaceCompanionModel.h"

namespace kestrin::test {

class FakeFaceCompanionModel final : public KestrinFaceCompanionModel {
 public:
  KestrinRunStatus runStatus() const override { return status_; }
  double currentAudioPowerLevel() const override { return level_; }

  void setRunStatus(const KestrinRunStatus& status) {
    status_ = status;
    emit runStatusChanged();
  }
  void setAudioLevel(double level) {
    level_ = level;
    emit currentAudioPowerLevelChanged();
  }

 private:
  KestrinRunStatus status_;
  double level_ = 0;
};

}  // namespace kestrin::test
