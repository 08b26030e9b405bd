#pragma once
// The orb's screens on X11: the monitors as Qt knows them (RandR), each with the part of the
// window manager's work area that falls on it. Frames in X pixels.

#include "ui/orb/KestrinCursorOrbScreens.h"

namespace kestrin {

class X11CursorOrbScreens final : public KestrinCursorOrbScreens {
 public:
  std::vector<KestrinCursorOrbScreen> screens() const override;
  std::optional<KestrinCursorOrbScreen> mainScreen() const override;
};

}  // namespace kestrin
