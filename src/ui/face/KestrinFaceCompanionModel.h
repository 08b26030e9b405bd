#pragma once
// What the face needs to know of the companion: its run status and the microphone level, with a
// signal for each change. The coordinator stands behind it in the app (CompanionManagerFaceModel);
// tests use a fake.

#include <QObject>

#include "core/requests/KestrinRunStatus.h"

namespace kestrin {

class KestrinFaceCompanionModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~KestrinFaceCompanionModel() override = default;

  virtual KestrinRunStatus runStatus() const = 0;
  // The microphone level, 0...1.
  virtual double currentAudioPowerLevel() const = 0;

 signals:
  void runStatusChanged();
  void currentAudioPowerLevelChanged();
};

}  // namespace kestrin
