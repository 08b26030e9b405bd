#pragma once
// The shared permission functions behind the "Grant" buttons. A desktop has no permission
// prompt of its own, so the first request of a launch for Accessibility or Screen Recording shows
// Kestrin's own explanation of how to grant it, and every later request of that launch opens the
// matching desktop settings panel where one is installed (explaining again where none is).
// Microphone access has no prompt at all: its request opens the sound settings at once. The
// checks themselves are the permission service's (PermissionChecking); here the caller passes
// what the coordinator last read.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kestrin {

class DefaultsStore;
class DesktopOpening;

enum class PermissionRequestPresentationDestination { alreadyGranted, systemPrompt, systemSettings };

enum class KestrinPermissionKind { microphone, accessibility, screenRecording };

class WindowPositionManager {
 public:
  // Shows the explanation of how to grant a permission: a title and plain text.
  using GuidanceShowing = std::function<void(const QString& title, const QString& text)>;

  // desktop starts the settings programs; defaults (may be null) receives the screen-recording
  // confirmation. Both must outlive the manager.
  WindowPositionManager(DesktopOpening& desktop, DefaultsStore* defaults);

  static PermissionRequestPresentationDestination permissionRequestPresentationDestination(
      bool hasPermissionNow, bool hasAttemptedSystemPrompt);

  PermissionRequestPresentationDestination requestAccessibilityPermission(bool hasPermissionNow,
                                                                          const GuidanceShowing& showGuidance);
  // A granted answer also writes the screen-recording confirmation key.
  PermissionRequestPresentationDestination requestScreenRecordingPermission(bool hasPermissionNow,
                                                                            const GuidanceShowing& showGuidance);
  // Opens the sound settings (or explains) unless already granted.
  PermissionRequestPresentationDestination requestMicrophonePermission(bool hasPermissionNow,
                                                                       const GuidanceShowing& showGuidance);

  // The settings panel of the permission when one is installed, else the explanation. True when a
  // panel was started.
  bool openSettings(KestrinPermissionKind kind, const GuidanceShowing& showGuidance);

  bool hasAttemptedAccessibilitySystemPromptDuringCurrentLaunch() const { return attemptedAccessibility_; }
  bool hasAttemptedScreenRecordingSystemPromptDuringCurrentLaunch() const { return attemptedScreenRecording_; }

  // The programs that show the permission's settings, best first (an argument list each).
  static std::vector<QStringList> settingsPanelCommands(KestrinPermissionKind kind);
  static QString guidanceTitle(KestrinPermissionKind kind);
  static QString guidanceText(KestrinPermissionKind kind);

 private:
  DesktopOpening& desktop_;
  DefaultsStore* defaults_;
  bool attemptedAccessibility_ = false;
  bool attemptedScreenRecording_ = false;
};

}  // namespace kestrin
