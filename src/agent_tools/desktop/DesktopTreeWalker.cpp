/*
 * Walks an application's accessibility tree through a reader into a node tree, and collects each
 * listed element in the order it is reached, while a deadline callback can stop all reading at any
 * point. walk resets the per-walk state and hands the root to walkElement, which recurses depth
 * first: it reads the role and node, notes the first focused element, caps listed menu elements,
 * ranks children with a stable sort and walks them. Dropped children, unfetched collection rows
 * and children left unread at the deadline all add to omittedChildCount. After the tree, the
 * focused element is searched for if none was met, and read as a node of its own.
 */
#include "agent_tools/desktop/DesktopTreeWalker.h"

#include <algorithm>

#include "agent_tools/desktop/DesktopSnapshotRules.h"

namespace kestrin {

using namespace snapshot_rules;

DesktopTreeWalker::DesktopTreeWalker(DesktopTreeReader& reader, std::function<bool()> expired)
    : reader_(reader), expired_(std::move(expired)) {}

// The result latches: once the callback says yes it is never asked again, and every later call
// returns true.
bool DesktopTreeWalker::expired() {
  if (!deadlineReached_ && expired_ && expired_()) deadlineReached_ = true;
  return deadlineReached_;
}

DesktopTreeWalkRules DesktopTreeWalker::rules() {
  DesktopTreeWalkRules rules;
  // Each call builds a fresh walker, so no menu count or focus carries over from one walk to the
  // next.
  rules.walk = [](DesktopTreeReader& reader, DesktopElementRef root, std::function<bool()> expired) {
    return DesktopTreeWalker(reader, std::move(expired)).walk(root);
  };
  rules.isStructuralRole = isStructuralRole;
  rules.isLargeCollectionRole = isLargeCollectionRole;
  rules.maxDepth = kMaxDepth;
  rules.collectionRows = kCollectionRows;
  rules.maxListedElements = kMaxListedElements;
  return rules;
}

DesktopTreeWalk DesktopTreeWalker::walk(DesktopElementRef root) {
  menuCount_ = 0;
  deadlineReached_ = false;
  focused_.reset();
  DesktopTreeWalk out;
  out.root = walkElement(root, 0, false, out.accepted);
  // A root cut off by the deadline still yields a tree, an empty root node, with deadlineReached
  // set.
  if (!out.root && deadlineReached_) out.root = DesktopUINode{};  // nothing read in time: an empty tree
  // Focus met during the walk is kept; only when none was met is the reader asked to search from
  // the root.
  if (!focused_ && !expired()) focused_ = reader_.findFocusedElement(root);
  if (focused_ && !expired()) {
    out.focused = focused_;
    out.focusedNode = reader_.readNode(*focused_, reader_.role(*focused_).value_or(QStringLiteral("AXUnknown")));
  }
  out.deadlineReached = deadlineReached_;
  return out;
}

std::optional<DesktopUINode> DesktopTreeWalker::walkElement(DesktopElementRef element, int depth, bool inMenu,
                                                            std::vector<DesktopElementRef>& accepted) {
  if (expired()) return std::nullopt;
  const QString role = reader_.role(element).value_or(QStringLiteral("AXUnknown"));
  inMenu = inMenu || role == QLatin1String("AXMenu");
  DesktopUINode node = reader_.readNode(element, role);
  node.omittedChildCount = 0;
  node.children.clear();
  if (!focused_ && reader_.hasKeyboardFocus(element)) focused_ = element;

  const bool listed = shouldList(node);
  if (listed && inMenu) {
    // Once the cap is reached, each further listed element inside a menu is dropped with its whole
    // subtree, and its parent counts it as omitted.
    if (menuCount_ >= kMaxMenuElements) return std::nullopt;
    ++menuCount_;
  }
  // Pushed before any child is walked, so accepted follows the depth-first order in which the node
  // tree is built.
  if (listed) accepted.push_back(element);

  int omitted = 0;
  if (depth < kMaxDepth) {
    const bool collection = isLargeCollectionRole(role);
    // A huge collection is never fetched whole: only the rows that can be shown are asked for.
    const int total = collection ? reader_.childCount(element) : -1;
    std::vector<DesktopElementRef> kids;
    if (collection && total > kCollectionRows) {
      kids = reader_.children(element, kCollectionRows);
    } else if (!collection || total > 0) {
      kids = reader_.children(element, -1);
    }
    std::vector<std::pair<int, DesktopElementRef>> ranked;
    ranked.reserve(kids.size());
    int unread = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const auto kid = kids[i];
      if (expired()) {
        // For example, expiry at the third of ten children leaves 8 unread.
        unread = static_cast<int>(kids.size() - i);
        break;
      }
      const auto kidRole = reader_.role(kid);
      // A menu bar keeps only its items; anything else there is left out without a count.
      if (role == QLatin1String("AXMenuBar") && kidRole != QStringLiteral("AXMenuBarItem")) continue;
      ranked.emplace_back(childPriority(kidRole.value_or(QStringLiteral("AXUnknown")), role, node.isFocused), kid);
    }
    // Stable, so children of equal priority keep the reader's order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [priority, kid] : ranked) {
      (void)priority;
      auto child = walkElement(kid, depth + 1, inMenu, accepted);
      if (child) {
        node.children.push_back(std::move(*child));
      } else {
        ++omitted;
      }
    }
    if (collection) {
      // For example, a collection reporting 500 children with 50 fetched adds 450.
      const int reported = total >= 0 ? total : static_cast<int>(kids.size());
      omitted += std::max(0, reported - static_cast<int>(kids.size()));
    }
    // Children never reached because time ran out are counted, so the text says rows are missing.
    omitted += unread;
  } else if (isLargeCollectionRole(role)) {
    // At the depth limit children are not read: a large collection still reports its count, while
    // other elements lose theirs uncounted.
    omitted += reader_.childCount(element);
  }
  node.omittedChildCount = omitted;
  return node;
}

}  // namespace kestrin
