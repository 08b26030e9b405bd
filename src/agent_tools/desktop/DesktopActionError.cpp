#include "agent_tools/desktop/DesktopActionError.h"

namespace kestrin {

QString DesktopActionError::toolMessage() const {
  switch (kind) {
    case Kind::appNotFound:
      return QStringLiteral("Could not find a running app named '") + payload + QStringLiteral("'.");
    case Kind::staleElement:
      return QStringLiteral("Unknown or stale elementId '") + payload +
             QStringLiteral("'. Call kestrin.desktop_snapshot again before acting.");
    case Kind::captureFailed:
      return QStringLiteral("Desktop capture failed: ") + payload;
    case Kind::accessibilityPermissionMissing:
      return QStringLiteral("Accessibility permission is required before desktop actions can inspect or control apps.");
  }
  return {};
}

}  // namespace kestrin
