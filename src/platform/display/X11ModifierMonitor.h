#pragma once
// KeyboardModifierWatching over the X Keyboard extension: state-notify events for modifier
// changes on the core keyboard (one per change, carrying the full mask, delivered even while
// another client grabs the keyboard), XkbGetState for the held set. Its own Xlib connection,
// read on the owning thread's event loop through a socket notifier.

#include <memory>

#include "platform/display/KeyboardModifierWatching.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace kestrin {

class X11ModifierMonitor final : public KeyboardModifierWatching {
 public:
  X11ModifierMonitor();
  ~X11ModifierMonitor() override;
  X11ModifierMonitor(const X11ModifierMonitor&) = delete;
  X11ModifierMonitor& operator=(const X11ModifierMonitor&) = delete;

  // Refuses under Wayland (an X server there sees only its own clients' keys) and without a
  // display or the XKB extension.
  bool start(ChangeHandler onChange, std::string* whyNot) override;
  void stop() override;
  bool isRunning() const override { return display_ != nullptr; }
  std::optional<std::uint64_t> currentModifiers() override;
  // A locker's window is the topmost viewable child of the root: override-redirect and covering
  // the whole screen (xscreensaver, i3lock, slock, xsecurelock, light-locker all draw one).
  bool isScreenLocked() override;

  // X modifier mask (ShiftMask, LockMask, ControlMask, Mod1Mask, Mod4Mask) to KeyboardModifier bits.
  static std::uint64_t fromX11Mask(unsigned int mask);

 private:
  void readEvents();

  Display* display_ = nullptr;
  int xkbEventBase_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  ChangeHandler onChange_;
};

}  // namespace kestrin
