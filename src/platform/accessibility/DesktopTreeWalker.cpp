#include "platform/accessibility/DesktopTreeWalker.h"

#include <algorithm>

#include "platform/accessibility/DesktopElementText.h"
#include "platform/accessibility/DesktopSnapshotRules.h"
#include "support/Text.h"

namespace kestrin {

using namespace snapshot_rules;

DesktopTreeWalker::DesktopTreeWalker(DesktopTreeReader& reader, std::function<bool()> expired)
    : reader_(reader), expired_(std::move(expired)) {}

bool DesktopTreeWalker::expired() {
  if (!deadlineReached_ && expired_ && expired_()) deadlineReached_ = true;
  return deadlineReached_;
}

DesktopTreeWalk DesktopTreeWalker::walk(DesktopElementRef root) {
  menuCount_ = 0;
  deadlineReached_ = false;
  focusedInActiveWindow_.reset();
  focusedAnywhere_.reset();
  sawActiveWindow_ = false;
  path_.clear();
  menuBars_.clear();
  emptyPages_.clear();
  DesktopTreeWalk out;
  DesktopUINode node;
  if (walkElement(root, Place{}, out.accepted, node) == Outcome::node) {
    out.root = std::move(node);
  } else if (deadlineReached_ || reader_.ranOutOfTime()) {
    out.root = DesktopUINode{};  // nothing read in time: an empty tree
  }
  // With a window active, the focus an inactive window still reports is stale: only the active
  // window's counts.
  std::optional<DesktopElementRef> focused = sawActiveWindow_ ? focusedInActiveWindow_ : focusedAnywhere_;
  if (!focused && !expired()) focused = reader_.findFocusedElement(root);
  if (focused && !expired()) {
    out.focused = focused;
    DesktopUINode focusedNode = reader_.readNode(*focused, reader_.role(*focused).value_or(QStringLiteral("AXUnknown")));
    element_text::clean(focusedNode);
    out.focusedNode = std::move(focusedNode);
  }
  out.emptyPages = std::move(emptyPages_);
  out.deadlineReached = deadlineReached_ || reader_.ranOutOfTime();
  return out;
}

bool DesktopTreeWalker::holdsPage(const DesktopUINode& node) {
  // Firefox shows each tab's document in an internal frame, there before the document is.
  return node.role == QLatin1String("AXWebArea") || node.roleDescription == QLatin1String("internal frame");
}

DesktopTreeWalker::Outcome DesktopTreeWalker::walkElement(DesktopElementRef element, Place place,
                                                          std::vector<DesktopElementRef>& accepted, DesktopUINode& out) {
  if (expired()) return Outcome::dropped;
  // Read ahead of the walk, but not in time: one more row, and the walk goes on with the rest.
  if (!reader_.isRead(element)) return Outcome::dropped;
  // A broken tree that lists an element among its own descendants is walked once.
  if (std::find(path_.begin(), path_.end(), element) != path_.end()) return Outcome::skipped;
  const QString role = reader_.role(element).value_or(QStringLiteral("AXUnknown"));
  place.inMenu = place.inMenu || role == QLatin1String("AXMenu");
  place.inMenuBar = place.inMenuBar || role == QLatin1String("AXMenuBar");
  DesktopUINode node = reader_.readNode(element, role);
  element_text::clean(node);
  // A menu entry's numeric value is at most its check state, which the line does not show.
  if (role == QLatin1String("AXMenuItem") || role == QLatin1String("AXMenuBarItem") || role == QLatin1String("AXMenu")) {
    node.value.reset();
  }
  node.omittedChildCount = 0;
  node.children.clear();
  if (role == QLatin1String("AXWindow")) {
    place.windowActive = node.isFocused;
    sawActiveWindow_ = sawActiveWindow_ || node.isFocused;
  }
  if (reader_.hasKeyboardFocus(element)) {
    if (!focusedAnywhere_) focusedAnywhere_ = element;
    if (!focusedInActiveWindow_ && place.windowActive.value_or(false)) focusedInActiveWindow_ = element;
  }

  const bool listed = shouldList(node);
  if (listed && place.inMenu) {
    if (menuCount_ >= kMaxMenuElements) return Outcome::dropped;
    ++menuCount_;
  }
  // What a copy of an earlier menu bar took is given back (see below).
  const std::size_t acceptedBefore = accepted.size();
  const int menuCountBefore = menuCount_;
  const auto focusedInActiveWindowBefore = focusedInActiveWindow_;
  const auto focusedAnywhereBefore = focusedAnywhere_;
  if (listed) accepted.push_back(element);

  // Depth counts the levels a reader sees: an element without a line adds none.
  Place childPlace = place;
  childPlace.depth = place.depth + (listed ? 1 : 0);
  childPlace.level = place.level + 1;
  childPlace.inMenu = place.inMenu || opensMenu(role);
  childPlace.inPage = place.inPage || role == QLatin1String("AXWebArea");
  int omitted = 0;
  if (childPlace.depth <= kMaxDepth && childPlace.level <= kMaxTreeLevels) {
    const bool collection = cutsChildRows(role);
    std::vector<DesktopElementRef> kids;
    int total = -1;
    if (collection && reader_.makesChildrenOnDemand(element)) {
      // A collection that makes its rows up on demand may hold millions: only the rows that can
      // be shown are asked for.
      total = std::max(0, reader_.childCount(element));
      if (total > 0) kids = reader_.children(element, std::min(total, kCollectionRows));
    } else {
      kids = reader_.children(element, -1);
      // Children whose reads never started because time ran out are counted as more rows.
      if (reader_.ranOutOfTime()) {
        total = std::max(0, reader_.childCount(element));
        if (total < static_cast<int>(kids.size())) total = -1;
      }
    }
    std::vector<std::pair<int, DesktopElementRef>> ranked;
    ranked.reserve(kids.size());
    int unread = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const auto kid = kids[i];
      if (expired()) {
        unread = static_cast<int>(kids.size() - i);
        break;
      }
      const auto kidRole = reader_.role(kid);
      // A menu bar keeps only its items; anything else there is left out without a count.
      if (role == QLatin1String("AXMenuBar") && kidRole != QStringLiteral("AXMenuBarItem")) continue;
      // What is neither showing nor visible is not there for a person: no line, no id, no count,
      // and no place among a collection's rows. The menus of a menu bar are closed, and stay.
      if (!childPlace.inMenuBar && !reader_.isShown(kid)) continue;
      ranked.emplace_back(childPriority(kidRole.value_or(QStringLiteral("AXUnknown")), role, node.isFocused), kid);
    }
    // All children are ordered first, then a collection keeps its first rows.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (collection && static_cast<int>(ranked.size()) > kCollectionRows) {
      omitted += static_cast<int>(ranked.size()) - kCollectionRows;
      ranked.resize(kCollectionRows);
    }
    path_.push_back(element);
    for (const auto& [priority, kid] : ranked) {
      (void)priority;
      DesktopUINode child;
      switch (walkElement(kid, childPlace, accepted, child)) {
        case Outcome::node: node.children.push_back(std::move(child)); break;
        case Outcome::dropped: ++omitted; break;
        case Outcome::skipped: break;
      }
    }
    path_.pop_back();
    if (total >= 0) omitted = addedCount(omitted, static_cast<long long>(total) - static_cast<long long>(kids.size()));
    // Children never reached because time ran out are counted, so the text says rows are missing.
    omitted = addedCount(omitted, unread);
  } else {
    // Below the depth limit nothing is read, but the text says that more is there.
    omitted = addedCount(omitted, reader_.childCount(element));
  }
  node.omittedChildCount = omitted;
  if (!place.inPage && holdsPage(node) && node.children.empty() && omitted == 0 && !deadlineReached_ &&
      !reader_.ranOutOfTime()) {
    emptyPages_.push_back(element);
  }
  if (role == QLatin1String("AXMenuBar")) {
    // Each menu bar's entries are shown once: a bar whose items repeat an earlier bar's is left out.
    QStringList items;
    for (const auto& item : node.children) items << text::trimmed(item.title.value_or(QString()));
    if (!items.isEmpty() && std::find(menuBars_.begin(), menuBars_.end(), items) != menuBars_.end()) {
      accepted.resize(acceptedBefore);
      menuCount_ = menuCountBefore;
      focusedInActiveWindow_ = focusedInActiveWindowBefore;
      focusedAnywhere_ = focusedAnywhereBefore;
      return Outcome::skipped;
    }
    menuBars_.push_back(std::move(items));
  }
  out = std::move(node);
  return Outcome::node;
}

}  // namespace kestrin
