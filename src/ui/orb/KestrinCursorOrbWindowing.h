#pragma once
// The orb's window as its manager drives it. One window serves one screen; the manager builds a
// new one (through a factory) when the orb moves to another screen. The window never takes the
// focus and lets every click through.

#include <functional>
#include <memory>

#include "platform/accessibility/DesktopUINode.h"
#include "ui/orb/KestrinCursorOrbModel.h"

namespace kestrin {

class KestrinCursorOrbWindowing {
 public:
  virtual ~KestrinCursorOrbWindowing() = default;
  // The screen whose window points the model's position is in.
  virtual void setScreenFrame(const DesktopRect& frame) = 0;
  // Shows the window above every other, without activating it.
  virtual void orderFront() = 0;
  // Takes the window off the screen at once.
  virtual void orderOut() = 0;
  virtual bool isOnScreen() const = 0;
};

// Builds the window for a screen frame, showing the given model. The window starts off screen.
using KestrinCursorOrbWindowFactory = std::function<std::unique_ptr<KestrinCursorOrbWindowing>(
    const DesktopRect& screenFrame, std::shared_ptr<KestrinCursorOrbModel> model)>;

}  // namespace kestrin
