#pragma once
// The rules the tree walk and the snapshot text share: which elements get a line, how children
// are ordered, and the budgets that keep a snapshot short enough for the agent's context.

#include <QString>

#include "platform/accessibility/DesktopUINode.h"

namespace kestrin::snapshot_rules {

inline constexpr int kMaxListedElements = 400;
inline constexpr int kMaxMenuElements = 120;
inline constexpr int kMaxDepth = 12;
// Levels of the tree, with a line or without: an application may nest elements without names
// (or report a chain that never ends) far deeper than any window does, and every walk over the
// tree takes one step per level. Nothing below this level is read or written; what the text
// would have listed there is counted as omitted.
inline constexpr int kMaxTreeLevels = 256;
inline constexpr int kCollectionRows = 24;

bool isStructuralRole(const QString& role);
bool isLargeCollectionRole(const QString& role);
bool isChromeLevelControl(const QString& role);
// Large collections, and menu-bar items, whose children are the entries of the menu hanging from
// them whatever roles the platform gives those: beyond kCollectionRows children only a count is kept.
bool cutsChildRows(const QString& role);
// Whether the children of an element with this role are inside a menu: under a menu, and under a
// menu-bar item (its children make up the menu that hangs from it).
bool opensMenu(const QString& role);
// Roles under which hidden elements are still walked: a menu bar, whose menus are closed.
bool keepsHiddenDescendants(const QString& role);

// A string holds text when it is present and not empty after trimming.
bool holdsText(const std::optional<QString>& s);

bool shouldList(const DesktopUINode& node);

// 0 menu bar and its items, 1 chrome controls of a focused window, 2 others, 3 large collections.
int childPriority(const QString& childRole, const QString& parentRole, bool parentIsFocused);

// Listed elements of the subtree, the node included, as the text would have listed them: a large
// collection counts only the rows it would have shown (its first kCollectionRows in priority order).
// Walks without recursion, so a subtree of any depth can be counted.
int countAcceptedNodes(const DesktopUINode& node);
// a + b, held within 0 and the int range: counts an application reports may be negative or huge.
int addedCount(int a, long long b);

}  // namespace kestrin::snapshot_rules
