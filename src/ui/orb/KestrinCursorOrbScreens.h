#pragma once
// The screens the cursor orb can appear on, as the orb needs them: each monitor's frame and the
// part of it that panels leave free. Frames are in X screen pixels (origin at the top left of
// the X screen, y growing downwards), the space accessibility frames use too.

#include <optional>
#include <vector>

#include "platform/accessibility/DesktopUINode.h"

namespace kestrin {

struct KestrinCursorOrbScreen {
  DesktopRect frame;
  DesktopRect visibleFrame;
  bool operator==(const KestrinCursorOrbScreen&) const = default;
};

class KestrinCursorOrbScreens {
 public:
  virtual ~KestrinCursorOrbScreens() = default;
  // Every monitor, the primary one first.
  virtual std::vector<KestrinCursorOrbScreen> screens() const = 0;
  // The screen the user works on: the primary monitor; nothing without any screen.
  virtual std::optional<KestrinCursorOrbScreen> mainScreen() const = 0;
};

}  // namespace kestrin
