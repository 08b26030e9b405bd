/*
 * Routes each permission request to one of three outcomes and acts on it. The static destination
 * function picks granted, first-time guidance or settings panel from the current grant and a
 * per-launch attempted flag. The accessibility and screen-recording requests set that flag on
 * their first ungranted call, so a second call opens settings instead. openSettings tries each
 * panel command for the kind in order and falls back to the guidance callback when none starts.
 * Microphone skips the guidance stage, and the title and text tables feed every guidance call.
 */
#include "ui/windows/WindowPositionManager.h"

#include "core/coordinator/CompanionPermissionMonitor.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/DesktopOpening.h"

namespace kestrin {

WindowPositionManager::WindowPositionManager(DesktopOpening& desktop, DefaultsStore* defaults)
    : desktop_(desktop), defaults_(defaults) {}

// Order matters: a present grant wins over the attempted flag, so a permission granted after the
// first attempt still reports alreadyGranted.
PermissionRequestPresentationDestination WindowPositionManager::permissionRequestPresentationDestination(
    bool hasPermissionNow, bool hasAttemptedSystemPrompt) {
  if (hasPermissionNow) return PermissionRequestPresentationDestination::alreadyGranted;
  if (hasAttemptedSystemPrompt) return PermissionRequestPresentationDestination::systemSettings;
  return PermissionRequestPresentationDestination::systemPrompt;
}

PermissionRequestPresentationDestination WindowPositionManager::requestAccessibilityPermission(
    bool hasPermissionNow, const GuidanceShowing& showGuidance) {
  // Reads the flag before it is set below, so the first ungranted call gets systemPrompt and every
  // later one systemSettings.
  const auto destination = permissionRequestPresentationDestination(hasPermissionNow, attemptedAccessibility_);
  if (destination == PermissionRequestPresentationDestination::systemSettings) {
    openSettings(KestrinPermissionKind::accessibility, showGuidance);
  } else if (destination == PermissionRequestPresentationDestination::systemPrompt) {
    // Set even when showGuidance is empty, so the next ungranted request goes to settings even if
    // nothing was shown.
    attemptedAccessibility_ = true;
    if (showGuidance) {
      showGuidance(guidanceTitle(KestrinPermissionKind::accessibility),
                   guidanceText(KestrinPermissionKind::accessibility));
    }
  }
  return destination;
}

PermissionRequestPresentationDestination WindowPositionManager::requestScreenRecordingPermission(
    bool hasPermissionNow, const GuidanceShowing& showGuidance) {
  // Written on every granted call, before the destination is chosen; with a null store nothing is
  // recorded.
  if (hasPermissionNow && defaults_) {
    defaults_->write(SettingsKeys::screenRecordingConfirmed, true);
  }
  const auto destination = permissionRequestPresentationDestination(hasPermissionNow, attemptedScreenRecording_);
  if (destination == PermissionRequestPresentationDestination::systemSettings) {
    openSettings(KestrinPermissionKind::screenRecording, showGuidance);
  } else if (destination == PermissionRequestPresentationDestination::systemPrompt) {
    attemptedScreenRecording_ = true;
    if (showGuidance) {
      showGuidance(guidanceTitle(KestrinPermissionKind::screenRecording),
                   guidanceText(KestrinPermissionKind::screenRecording));
    }
  }
  return destination;
}

PermissionRequestPresentationDestination WindowPositionManager::requestMicrophonePermission(
    bool hasPermissionNow, const GuidanceShowing& showGuidance) {
  if (hasPermissionNow) return PermissionRequestPresentationDestination::alreadyGranted;
  // Microphone has no guidance stage and no attempted flag: every ungranted call opens settings
  // and reports systemSettings, even when no panel started and guidance was shown instead.
  openSettings(KestrinPermissionKind::microphone, showGuidance);
  return PermissionRequestPresentationDestination::systemSettings;
}

bool WindowPositionManager::openSettings(KestrinPermissionKind kind, const GuidanceShowing& showGuidance) {
  // Commands are tried best first; a missing program is skipped, and one that fails to start lets
  // the next be tried.
  for (const QStringList& argv : settingsPanelCommands(kind)) {
    if (!desktop_.hasProgram(argv.front())) continue;
    if (desktop_.startProgram(argv)) return true;
  }
  // Reached with no command at all for screen recording, so that kind always ends in guidance when
  // a callback is given.
  if (showGuidance) showGuidance(guidanceTitle(kind), guidanceText(kind));
  return false;
}

std::vector<QStringList> WindowPositionManager::settingsPanelCommands(KestrinPermissionKind kind) {
  switch (kind) {
    case KestrinPermissionKind::microphone:
      return {{QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
              {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
              // Its fourth tab lists the input devices.
              {QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")}};
    case KestrinPermissionKind::accessibility:
      return {{QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
              {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")}};
    case KestrinPermissionKind::screenRecording:
      // Reading the screen is the X server's to allow; no settings panel changes it.
      return {};
  }
  // Reached only for a value outside the enum; gives no commands.
  return {};
}

QString WindowPositionManager::guidanceTitle(KestrinPermissionKind kind) {
  switch (kind) {
    case KestrinPermissionKind::microphone: return QStringLiteral("Microphone");
    case KestrinPermissionKind::accessibility: return QStringLiteral("Accessibility");
    case KestrinPermissionKind::screenRecording: return QStringLiteral("Screen Recording");
  }
  return {};
}

QString WindowPositionManager::guidanceText(KestrinPermissionKind kind) {
  switch (kind) {
    case KestrinPermissionKind::microphone:
      return QStringLiteral(
          "Kestrin records from a microphone that the sound server lists.\n\n"
          "Connect a microphone, or switch an input device on in your sound settings. "
          "This row shows \"Granted\" within a few seconds of one appearing.");
    case KestrinPermissionKind::accessibility:
      return QStringLiteral(
          "Kestrin reads and operates other applications through the desktop's accessibility bus "
          "(AT-SPI).\n\n"
          "Make sure the at-spi2-core package is installed and assistive technologies are on for your "
          "session (in GNOME: Settings > Accessibility, or run "
          "\"gsettings set org.gnome.desktop.interface toolkit-accessibility true\"), then log out and "
          "back in. This row shows \"Granted\" within a few seconds of the bus answering.");
    case KestrinPermissionKind::screenRecording:
      return QStringLiteral(
          "Kestrin reads the screen through the X server.\n\n"
          "Run Kestrin in an X11 session with the DISPLAY variable set; a Wayland session does not let "
          "applications read the screen. This row shows \"Granted\" within a few seconds of the screen "
          "becoming readable.");
  }
  return {};
}

}  // namespace kestrin
