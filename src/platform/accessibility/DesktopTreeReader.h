#pragma once
// What the snapshot walk needs to read of an application's accessibility tree. Reads are
// synchronous and run on whichever thread owns the platform's accessibility connection; an
// element is named by an opaque reference, equal for two references to the same element.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/accessibility/DesktopUINode.h"

namespace kestrin {

using DesktopElementRef = std::uint64_t;

class DesktopTreeReader {
 public:
  virtual ~DesktopTreeReader() = default;

  // The element's role as an AX role name; nullopt when it cannot be read.
  virtual std::optional<QString> role(DesktopElementRef element) = 0;
  // Every attribute of the element but its children, under the given role. Unreadable attributes
  // take their defaults; this never fails.
  virtual DesktopUINode readNode(DesktopElementRef element, const QString& role) = 0;
  virtual int childCount(DesktopElementRef element) = 0;
  // The first `limit` children in the order the application reports them; all when limit < 0.
  virtual std::vector<DesktopElementRef> children(DesktopElementRef element, int limit) = 0;
  // False only when the element is known to be neither showing nor visible: a closed panel, a
  // page of another tab, a popover that is not open.
  virtual bool isShown(DesktopElementRef element) = 0;
  // True when the element makes its children up as they are asked for (tables, tree views and
  // long lists, possibly of millions of rows): only the rows a snapshot can show are fetched.
  virtual bool makesChildrenOnDemand(DesktopElementRef element) = 0;
  // Whether the element itself holds the keyboard focus (an active window does not).
  virtual bool hasKeyboardFocus(DesktopElementRef element) = 0;
  // The element under root that holds the keyboard focus, searched within the reader's own bounds;
  // when a window of the application is active, only the focus inside an active window counts.
  virtual std::optional<DesktopElementRef> findFocusedElement(DesktopElementRef root) = 0;
  // For a reader that reads ahead of the walk: false for an element it has nothing of because its
  // time ran out. The walk counts such an element as a row not shown and goes on with the rest.
  virtual bool isRead(DesktopElementRef) { return true; }
  // True when the reader's time ran out before it read all the walk takes.
  virtual bool ranOutOfTime() { return false; }
};

}  // namespace kestrin
