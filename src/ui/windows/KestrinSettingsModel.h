#pragma once
// What the settings content and the permission rows read of the companion, and the operations
// they call on it. The coordinator stands behind it in the app (CompanionManagerSettingsModel);
// tests set the flags by hand. Main thread only.

#include <QObject>

namespace kestrin {

class KestrinSettingsModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~KestrinSettingsModel() override = default;

  virtual bool hasMicrophonePermission() const = 0;
  virtual bool hasAccessibilityPermission() const = 0;
  virtual bool hasScreenRecordingPermission() const = 0;
  virtual bool hasScreenContentPermission() const = 0;

  // The user's test capture that grants Screen Content; a second call while one runs does nothing.
  virtual void requestScreenContentPermission() = 0;
  // Reads the permissions again now (after the user was sent to grant one).
  virtual void refreshPermissions() = 0;
  // Creates the memory folder when needed and shows it in the file manager.
  virtual void revealMemoryInFinder() = 0;
  // Deletes the memory files; the next turn starts a thread without them.
  virtual void clearMemory() = 0;

 signals:
  // Any of the four flags may have changed.
  void permissionsChanged();
};

}  // namespace kestrin
