#pragma once
// What a walk of an application's tree gives the snapshot: the tree as it will be shown, the
// elements behind its ids in order, and the keyboard focus.

#include <optional>
#include <vector>

#include "platform/accessibility/DesktopTreeReader.h"
#include "platform/accessibility/DesktopUINode.h"

namespace kestrin {

struct DesktopTreeWalk {
  // Nothing when the root could not be taken at all.
  std::optional<DesktopUINode> root;
  // Listed elements in pre-order: the element behind e1, e2, ...
  std::vector<DesktopElementRef> accepted;
  // The element with the keyboard focus and its node, read afresh.
  std::optional<DesktopElementRef> focused;
  std::optional<DesktopUINode> focusedNode;
  // Web documents, and the frames a browser shows one in, that show with nothing in them and lie
  // in no other document: a page the browser has not put there yet, or one that is empty indeed.
  std::vector<DesktopElementRef> emptyPages;
  // The time limit cut the walk short; elements not read are counted as more rows.
  bool deadlineReached = false;
};

}  // namespace kestrin
