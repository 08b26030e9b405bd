#pragma once
// One element of a desktop snapshot tree, as read from an application's accessibility tree:
// what the snapshot text shows of it, and the children the walk took, in priority order.

#include <QString>
#include <optional>
#include <vector>

#include "platform/accessibility/DesktopElementAction.h"

namespace kestrin {

// A rectangle in screen points, origin at the top-left of the primary display, y downwards.
struct DesktopRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DesktopRect&) const = default;
};

struct DesktopUINode {
  QString role = QStringLiteral("AXUnknown");
  std::optional<QString> title;
  std::optional<QString> roleDescription;
  std::optional<QString> value;
  std::optional<QString> hint;
  std::optional<DesktopRect> frame;
  bool isEnabled = true;
  bool isFocused = false;
  std::vector<DesktopElementAction> supportedActions;
  int omittedChildCount = 0;
  std::vector<DesktopUINode> children;

  bool operator==(const DesktopUINode&) const = default;
};

}  // namespace kestrin
