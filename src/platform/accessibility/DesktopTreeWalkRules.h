#pragma once
// The snapshot's choices as a reader needs them before the walk: the walk itself and the rules and
// budgets that decide which elements it will read. The snapshot layer hands them in, so a
// platform reader fetches exactly what the walk takes without knowing the snapshot's rules.

#include <QString>
#include <functional>

#include "platform/accessibility/DesktopTreeReader.h"
#include "platform/accessibility/DesktopTreeWalk.h"

namespace kestrin {

struct DesktopTreeWalkRules {
  // Walks the tree under root through reader; expired() is asked before every element read, and
  // once it says yes the walk reads nothing more.
  std::function<DesktopTreeWalk(DesktopTreeReader& reader, DesktopElementRef root, std::function<bool()> expired)>
      walk;
  // Roles whose elements are listed only when they show a title or a value.
  std::function<bool(const QString& role)> isStructuralRole;
  // Roles whose children beyond collectionRows are only counted: all of them are read and ordered
  // first, unless the element makes its children up on demand (then only the first rows are read).
  std::function<bool(const QString& role)> isLargeCollectionRole;
  // Roles under which hidden elements are still walked (a menu bar: its menus are closed).
  std::function<bool(const QString& role)> keepsHiddenDescendants;
  // Listed elements this deep have no children read. Depth counts listed levels only: an element
  // without a line (a structural role without title or value) adds no level.
  int maxDepth = 0;
  int collectionRows = 0;
  // The snapshot lists at most this many elements.
  int maxListedElements = 0;
};

}  // namespace kestrin
