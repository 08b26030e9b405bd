#pragma once
// The per-screen listening overlay as the coordinator drives it: a port the core owns and the
// interface implements. Screens are a GUI notion the core never holds, so the overlay always
// covers every current screen and finds them itself.

namespace kestrin {

class CompanionManager;

class OverlayWindowManaging {
 public:
  virtual ~OverlayWindowManaging() = default;
  // Shows one click-through overlay on every current screen, reading the coordinator's level and
  // status; rebuilds the windows when the set of screens changed. Reports no failure.
  virtual void showOverlay(CompanionManager* companionManager) = 0;
  // Orders every overlay out; they stay made for the next show.
  virtual void hideOverlay() = 0;
};

}  // namespace kestrin
