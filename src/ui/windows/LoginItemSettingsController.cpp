/*
 * Turns the login item service's status into the switch position and subtitle of the "Launch at
 * Login" row, and caches the result in presentation_ at construction and on every refresh.
 * setEnabled asks the service to register or unregister, prints any error to stdout, and always
 * refreshes afterwards, so presentationChanged follows every toggle.
 */
#include "ui/windows/LoginItemSettingsController.h"

#include <cstdio>

namespace kestrin {

LoginItemSettingsController::LoginItemSettingsController(LoginItemService& service, QObject* parent)
    : QObject(parent), service_(service), presentation_(rowPresentation(service.status())) {}

LoginItemRowPresentation LoginItemSettingsController::rowPresentation(int rawStatus) {
  // Switching on the int lets values outside the enum reach default. For example, a raw status
  // that matches no case gives off with "Unavailable".
  switch (rawStatus) {
    case static_cast<int>(LoginItemStatus::notRegistered): return {false, QStringLiteral("Off")};
    case static_cast<int>(LoginItemStatus::enabled): return {true, QStringLiteral("Enabled")};
    case static_cast<int>(LoginItemStatus::requiresApproval):
      // A status that needs approval shows the switch off, with where to approve it.
      return {false, QStringLiteral("Needs approval in System Settings")};
    default: return {false, QStringLiteral("Unavailable")};
  }
}

LoginItemRowPresentation LoginItemSettingsController::rowPresentation(LoginItemStatus status) {
  return rowPresentation(static_cast<int>(status));
}

void LoginItemSettingsController::refresh() {
  presentation_ = rowPresentation(service_.status());
  emit presentationChanged();
}

void LoginItemSettingsController::setEnabled(bool enabled) {
  const auto error = enabled ? service_.registerItem() : service_.unregisterItem();
  // A returned value means failure and holds the message that gets printed.
  if (error) {
    std::printf("⚠️ Kestrin: Failed to update login item: %s\n", error->toUtf8().constData());
    // Flushed, so the line appears at once even when stdout is buffered.
    std::fflush(stdout);
  }
  refresh();
}

}  // namespace kestrin
