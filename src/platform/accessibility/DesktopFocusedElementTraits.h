#pragma once
// What the element with the keyboard focus is, for deciding whether text can be pasted into it:
// its AX role and whether its selected text or its value could be set.

#include <QString>

namespace kestrin {

struct DesktopFocusedElementTraits {
  QString role;  // the AX role ("AXTextField", "AXButton"); empty when it could not be read
  bool selectedTextSettable = false;
  bool valueSettable = false;
};

}  // namespace kestrin
