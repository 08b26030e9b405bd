#include "agent_tools/desktop/DesktopSnapshotSerializer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/accessibility/DesktopSnapshotRules.h"
#include "support/Text.h"

namespace kestrin {

using namespace snapshot_rules;

struct DesktopSnapshotSerializer::State {
  DesktopElementRegistry* registry = nullptr;
  QStringList lines;
  int acceptedCount = 0;
  int menuCount = 0;
  int omittedCount = 0;
};

namespace {

QString indent(int depth) { return QString(std::max(0, depth) * 2, QLatin1Char(' ')); }

QString moreRowsLine(int depth, int n) {
  return indent(depth) + QStringLiteral("\u2026 (+") + QString::number(n) + QStringLiteral(" more rows)");
}

}  // namespace

std::optional<QString> DesktopSnapshotSerializer::normalizedText(const std::optional<QString>& s) {
  if (!s) return std::nullopt;
  QString t = text::trimmed(*s);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

std::optional<QString> DesktopSnapshotSerializer::additionalText(
    const std::optional<QString>& s, std::initializer_list<std::optional<QString>> beyond) {
  auto t = normalizedText(s);
  if (!t) return std::nullopt;
  // Locale-free lower case: QString::toLower uses the Unicode tables, not the user's locale.
  const QString lower = t->toLower();
  for (const auto& other : beyond) {
    auto o = normalizedText(other);
    if (o && o->toLower() == lower) return std::nullopt;
  }
  return t;
}

QString DesktopSnapshotSerializer::truncated(const QString& s) {
  if (text::graphemeCount(s) <= 80) return s;
  return text::graphemePrefix(s, 79) + QStringLiteral("\u2026");
}

QString DesktopSnapshotSerializer::escaped(const QString& s) {
  QString out;
  out.reserve(s.size() + 8);
  for (QChar c : s) {
    switch (c.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '"': out += QStringLiteral("\\\""); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case 0x0085: out += QStringLiteral("\\u0085"); break;
      case 0x2028: out += QStringLiteral("\\u2028"); break;
      case 0x2029: out += QStringLiteral("\\u2029"); break;
      default: out += c;
    }
  }
  return out;
}

std::optional<long long> DesktopSnapshotSerializer::roundedCoordinate(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // Screen coordinates never come near the int range; anything beyond it is junk, clamped first
  // so the conversion itself is defined.
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  return static_cast<long long>(std::round(std::clamp(v, lo, hi)));
}

QString DesktopSnapshotSerializer::line(const DesktopUINode& node, const QString& elementId, int depth) {
  QString out = indent(depth) + QLatin1Char('[') + elementId + QStringLiteral("] ") + node.role;
  const auto title = normalizedText(node.title);
  if (title) out += QStringLiteral(" \"") + escaped(*title) + QLatin1Char('"');
  if (auto rd = additionalText(node.roleDescription, {node.title, node.role})) {
    out += QStringLiteral(" roleDescription=\"") + escaped(truncated(*rd)) + QLatin1Char('"');
  }
  if (auto value = normalizedText(node.value)) {
    out += QStringLiteral(" value=\"") + escaped(truncated(*value)) + QLatin1Char('"');
  }
  if (auto hint = additionalText(node.hint, {node.title})) {
    out += QStringLiteral(" hint=\"") + escaped(truncated(*hint)) + QLatin1Char('"');
  }
  if (node.role == QLatin1String("AXWindow") && node.frame) {
    const auto x = roundedCoordinate(node.frame->x);
    const auto y = roundedCoordinate(node.frame->y);
    const auto w = roundedCoordinate(std::fabs(node.frame->width));
    const auto h = roundedCoordinate(std::fabs(node.frame->height));
    if (x && y && w && h) {
      out += QStringLiteral(" (") + QString::number(*x) + QLatin1Char(',') + QString::number(*y) +
             QLatin1Char(' ') + QString::number(*w) + QLatin1Char('x') + QString::number(*h) + QLatin1Char(')');
    }
  }
  if (node.isFocused) out += QStringLiteral(" focused");
  if (!node.isEnabled) out += QStringLiteral(" disabled");
  QStringList actions;
  for (auto a : node.supportedActions) {
    if (a == DesktopElementAction::open || a == DesktopElementAction::showMenu) actions << rawValue(a);
  }
  if (!actions.isEmpty()) out += QStringLiteral(" actions=\"") + actions.join(QLatin1Char(',')) + QLatin1Char('"');
  return out;
}

std::vector<const DesktopUINode*> DesktopSnapshotSerializer::prioritizedChildren(const DesktopUINode& node) {
  std::vector<const DesktopUINode*> out;
  out.reserve(node.children.size());
  for (const auto& c : node.children) out.push_back(&c);
  std::stable_sort(out.begin(), out.end(), [&node](const DesktopUINode* a, const DesktopUINode* b) {
    return childPriority(a->role, node.role, node.isFocused) < childPriority(b->role, node.role, node.isFocused);
  });
  return out;
}

void DesktopSnapshotSerializer::serializeNode(const DesktopUINode& node, int depth, int level, bool inMenu,
                                              State& state) {
  if (depth > kMaxDepth || level > kMaxTreeLevels) {
    state.omittedCount = addedCount(state.omittedCount, countAcceptedNodes(node));
    return;
  }
  inMenu = inMenu || node.role == QLatin1String("AXMenu");

  auto children = prioritizedChildren(node);
  int cut = 0;
  if (cutsChildRows(node.role) && static_cast<int>(children.size()) > kCollectionRows) {
    cut = static_cast<int>(children.size()) - kCollectionRows;
    children.resize(kCollectionRows);
  }
  const int moreRows = addedCount(cut, node.omittedChildCount);
  // The children of a menu-bar item are the entries of its menu, whatever their roles.
  const bool childrenInMenu = inMenu || opensMenu(node.role);

  if (!shouldList(node)) {
    for (const auto* c : children) serializeNode(*c, depth, level + 1, childrenInMenu, state);
    if (moreRows >= 1) state.lines << moreRowsLine(depth, moreRows);
    return;
  }
  if (state.acceptedCount >= kMaxListedElements) {
    state.omittedCount = addedCount(state.omittedCount, countAcceptedNodes(node));
    return;
  }
  if (inMenu) {
    if (state.menuCount >= kMaxMenuElements) {
      state.omittedCount = addedCount(state.omittedCount, countAcceptedNodes(node));
      return;
    }
    ++state.menuCount;
  }
  const int n = ++state.acceptedCount;
  const QString id = QStringLiteral("e") + QString::number(n);
  state.registry->insert(id, n - 1);
  state.lines << line(node, id, depth);
  for (const auto* c : children) serializeNode(*c, depth + 1, level + 1, childrenInMenu, state);
  if (moreRows >= 1) state.lines << moreRowsLine(depth + 1, moreRows);
}

DesktopSnapshotResult DesktopSnapshotSerializer::serialize(const DesktopUINode& root, DesktopElementRegistry& registry,
                                                           const std::optional<DesktopFocusedLine>& focusedLine) {
  registry.clear();
  State state;
  state.registry = &registry;
  serializeNode(root, 0, 0, false, state);
  if (focusedLine) {
    registry.insert(focusedLine->id, focusedLine->index);
    state.lines.prepend(QStringLiteral("[focused] ") + line(focusedLine->node, focusedLine->id, 0));
    bool ok = false;
    const int n = focusedLine->id.mid(1).toInt(&ok);
    if (ok && n > state.acceptedCount) ++state.acceptedCount;
  }
  if (state.omittedCount > 0) {
    state.lines << QStringLiteral("\u2026 truncated (") + QString::number(state.omittedCount) +
                       QStringLiteral(" elements omitted)");
  }
  return {state.lines.join(QLatin1Char('\n')), state.acceptedCount};
}

}  // namespace kestrin
