#pragma once
// Reads an application's tree into a snapshot tree under the same rules and budgets the
// serializer applies, so the Nth listed element of the walk is the element the text calls eN.

#include <functional>
#include <optional>
#include <vector>

#include "agent_tools/desktop/DesktopTreeReader.h"
#include "agent_tools/desktop/DesktopUINode.h"

namespace kestrin {

struct DesktopTreeWalk {
  // Nothing when the root could not be taken at all.
  std::optional<DesktopUINode> root;
  // Listed elements in pre-order: the element behind e1, e2, ...
  std::vector<DesktopElementRef> accepted;
  // The element with the keyboard focus and its node, read afresh.
  std::optional<DesktopElementRef> focused;
  std::optional<DesktopUINode> focusedNode;
  // The time limit cut the walk short; elements not read are counted as more rows.
  bool deadlineReached = false;
};

class DesktopTreeWalker {
 public:
  // expired() is asked before every element read; once it says yes the walk reads nothing more.
  DesktopTreeWalker(DesktopTreeReader& reader, std::function<bool()> expired);

  DesktopTreeWalk walk(DesktopElementRef root);

 private:
  std::optional<DesktopUINode> walkElement(DesktopElementRef element, int depth, bool inMenu,
                                           std::vector<DesktopElementRef>& accepted);
  bool expired();

  DesktopTreeReader& reader_;
  std::function<bool()> expired_;
  int menuCount_ = 0;
  bool deadlineReached_ = false;
  std::optional<DesktopElementRef> focused_;
};

}  // namespace kestrin
