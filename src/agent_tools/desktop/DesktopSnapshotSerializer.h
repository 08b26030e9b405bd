#pragma once
// Turns a snapshot tree into the indented text the agent reads and hands out the element ids
// (e1, e2, ...) that actions later name. Pure: no platform service is involved.

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

#include "agent_tools/desktop/DesktopActionError.h"
#include "platform/accessibility/DesktopUINode.h"

namespace kestrin {

// Element id -> index into the executor's element list.
using DesktopElementRegistry = QHash<QString, int>;

// The element that has the keyboard focus, written first and outside the budgets.
struct DesktopFocusedLine {
  DesktopUINode node;
  QString id;
  int index = 0;
};

class DesktopSnapshotSerializer {
 public:
  static DesktopSnapshotResult serialize(const DesktopUINode& root, DesktopElementRegistry& registry,
                                         const std::optional<DesktopFocusedLine>& focusedLine);

  static QString line(const DesktopUINode& node, const QString& elementId, int depth);

  // Children in priority order (stable).
  static std::vector<const DesktopUINode*> prioritizedChildren(const DesktopUINode& node);

  // Text helpers of the element line.
  static std::optional<QString> normalizedText(const std::optional<QString>& s);
  static std::optional<QString> additionalText(const std::optional<QString>& s,
                                                std::initializer_list<std::optional<QString>> beyond);
  // More than 80 user-perceived characters become the first 79 and an ellipsis.
  static QString truncated(const QString& s);
  // Backslashes and double quotes are escaped, and so are line breaks, so that text read from
  // another application can never start a line of its own in the snapshot.
  static QString escaped(const QString& s);
  // Nearest whole number, halves away from zero, clamped to the int range; nullopt when not finite.
  static std::optional<long long> roundedCoordinate(double v);

 private:
  struct State;
  // depth: the indentation (levels with a line); level: every level of the tree.
  static void serializeNode(const DesktopUINode& node, int depth, int level, bool inMenu, State& state);
};

}  // namespace kestrin
