/*
 * Implements the role rules that the tree walk and the snapshot text share: role sets tested by
 * exact string match, whether a node gets a line, the priority order of children, and a count of
 * listed nodes that mirrors the serializer's cut of large collections. countAcceptedNodes builds
 * on shouldList, cutsChildRows and childPriority, so changing any of them changes the counts too.
 * addedCount keeps sums of reported counts within int.
 */
#include "platform/accessibility/DesktopSnapshotRules.h"

#include <QStringList>
#include <algorithm>
#include <limits>
#include <vector>

#include "support/Text.h"

namespace kestrin::snapshot_rules {

namespace {

// Linear, case-sensitive comparison against each listed role.
bool oneOf(const QString& role, std::initializer_list<const char*> roles) {
  for (const char* r : roles) {
    if (role == QLatin1String(r)) return true;
  }
  return false;
}

}  // namespace

bool isStructuralRole(const QString& role) {
  return oneOf(role, {"AXGroup", "AXUnknown", "AXSplitGroup", "AXScrollArea"});
}

// AXScrollArea is also structural: without text it gets no line, yet its children are still cut to
// kCollectionRows.
bool isLargeCollectionRole(const QString& role) {
  return oneOf(role, {"AXList", "AXMenu", "AXTable", "AXOutline", "AXScrollArea"});
}

bool cutsChildRows(const QString& role) { return isLargeCollectionRole(role) || role == QLatin1String("AXMenuBarItem"); }

bool opensMenu(const QString& role) { return role == QLatin1String("AXMenu") || role == QLatin1String("AXMenuBarItem"); }

bool keepsHiddenDescendants(const QString& role) { return role == QLatin1String("AXMenuBar"); }

bool isChromeLevelControl(const QString& role) {
  return oneOf(role, {"AXToolbar", "AXButton", "AXPopUpButton", "AXMenuButton", "AXSearchField", "AXTextField",
                      "AXSegmentedControl"});
}

bool holdsText(const std::optional<QString>& s) { return s && !text::trimmed(*s).isEmpty(); }

// A structural role gets a line only with a title or value that is not blank. For example, an
// AXGroup titled "  " is not listed, while an AXButton with no title is.
bool shouldList(const DesktopUINode& node) {
  return holdsText(node.title) || holdsText(node.value) || !isStructuralRole(node.role);
}

// The order of checks decides ties. AXMenuBar is 0 under any parent. An AXToolbar gets 1 only
// under a focused AXWindow and 2 otherwise. An AXList under a focused window is 3, since it is not
// a chrome control.
int childPriority(const QString& childRole, const QString& parentRole, bool parentIsFocused) {
  if (childRole == QLatin1String("AXMenuBar")) return 0;
  if (parentRole == QLatin1String("AXMenuBar") && childRole == QLatin1String("AXMenuBarItem")) return 0;
  if (parentRole == QLatin1String("AXWindow") && parentIsFocused && isChromeLevelControl(childRole)) return 1;
  if (isLargeCollectionRole(childRole)) return 3;
  return 2;
}

int countAcceptedNodes(const DesktopUINode& node) {
  int n = 0;
  // Without recursion, so a subtree of any depth can be counted.
  std::vector<const DesktopUINode*> pending{&node};
  std::vector<const DesktopUINode*> children;
  while (!pending.empty()) {
    const DesktopUINode* next = pending.back();
    pending.pop_back();
    if (shouldList(*next)) ++n;
    // Only the rows the text would have shown count: a collection's children in priority order, cut
    // to its first kCollectionRows, as the serializer takes them.
    children.clear();
    for (const auto& child : next->children) children.push_back(&child);
    // stable_sort keeps document order within one priority. For example, an AXList with 30
    // children, two of them AXMenuBar, keeps those two and then the first 22 of the rest.
    if (cutsChildRows(next->role) && static_cast<int>(children.size()) > kCollectionRows) {
      std::stable_sort(children.begin(), children.end(), [next](const DesktopUINode* a, const DesktopUINode* b) {
        return childPriority(a->role, next->role, next->isFocused) < childPriority(b->role, next->role, next->isFocused);
      });
      children.resize(kCollectionRows);
    }
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return n;
}

// A negative b counts as 0, and the long long sum cannot overflow before clamping.
// addedCount(INT_MAX - 1, 5) gives INT_MAX, and addedCount(-3, 2) gives 0.
int addedCount(int a, long long b) {
  const long long sum = static_cast<long long>(a) + std::max(0LL, b);
  return static_cast<int>(std::clamp(sum, 0LL, static_cast<long long>(std::numeric_limits<int>::max())));
}

}  // namespace kestrin::snapshot_rules
