#pragma once
// Reads an application's tree into a snapshot tree under the same rules and budgets the
// serializer applies, so the Nth listed element of the walk is the element the text calls eN.

#include <functional>
#include <optional>
#include <vector>

#include "platform/accessibility/DesktopTreeReader.h"
#include "platform/accessibility/DesktopTreeWalk.h"
#include "platform/accessibility/DesktopTreeWalkRules.h"
#include "platform/accessibility/DesktopUINode.h"

namespace kestrin {

class DesktopTreeWalker {
 public:
  // expired() is asked before every element read; once it says yes the walk reads nothing more.
  DesktopTreeWalker(DesktopTreeReader& reader, std::function<bool()> expired);

  DesktopTreeWalk walk(DesktopElementRef root);

  // This walk and the snapshot rules it follows, for a platform reader that fetches ahead of it.
  static DesktopTreeWalkRules rules();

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
