#pragma once
// A small window that floats over the desktop without being part of it, as the listening capsule
// and the cursor orb need: override-redirect (the window manager never frames, focuses or moves
// it), never activated, and every click and motion passes to the window beneath. Where a
// compositor runs it may be translucent and blend; where none runs, translucent pixels would be
// drawn black, so the window paints every pixel it owns and cuts itself to its shape.

#include <QRect>
#include <QWidget>
#include <memory>
#include <vector>

namespace kestrin {

class X11OverlayWindow;

class KestrinClickThroughWindow : public QWidget {
 public:
  ~KestrinClickThroughWindow() override;

 protected:
  // translucent: a visual with alpha for a compositor to blend; decided here, before the X window
  // exists, since it cannot change afterwards. Otherwise the window paints every pixel it owns.
  explicit KestrinClickThroughWindow(bool translucent);

  // The window's X side; nothing when the application has no X11 connection.
  X11OverlayWindow* x11() const { return x11_.get(); }
  // Cuts the window to these rectangles, in window pixels.
  void setBoundingShape(const std::vector<QRect>& rectangles);
  // Hides the window and returns once the X server has taken it off the screen, so a screen grab
  // that follows does not find it.
  void leaveScreen();

 private:
  std::unique_ptr<X11OverlayWindow> x11_;
};

}  // namespace kestrin
