#pragma once
// A small window that floats over the desktop without being part of it, as the listening capsule
// and the cursor orb need: override-redirect (the window manager never frames, focuses or moves
// it), never activated, and every click and motion passes to the window beneath. It has a visual
// with alpha: where a compositor runs it is translucent and blends; where none runs, translucent
// pixels would be drawn black, so the window then paints every pixel it shows and cuts itself to
// its shape. A compositor that comes or goes while the window exists is heard of at once (as the
// island hears of it), and the window is told so that it can cut itself or become whole.

#include <QRect>
#include <QWidget>
#include <memory>
#include <vector>

namespace kestrin {

class X11OverlayWindow;
class X11CompositorWatcher;

class KestrinClickThroughWindow : public QWidget {
 public:
  ~KestrinClickThroughWindow() override;

  // Whether a compositor blends the window: asked when it was made and at each askCompositor(),
  // and followed in between.
  bool compositorRunning() const { return compositing_; }

 protected:
  KestrinClickThroughWindow();

  // The window's X side; nothing when the application has no X11 connection.
  X11OverlayWindow* x11() const { return x11_.get(); }
  // Cuts the window to these rectangles, in window pixels.
  void setBoundingShape(const std::vector<QRect>& rectangles);
  // Makes the window whole again.
  void clearBoundingShape();
  // Hides the window and returns once the X server has taken it off the screen, so a screen grab
  // that follows does not find it.
  void leaveScreen();
  // Asks the X server again whether a compositor runs; compositingChanged() follows a change.
  void askCompositor();
  // Called once compositorRunning() has changed (a compositor came or went): the window draws and
  // shapes itself for the new way.
  virtual void compositingChanged() {}

 private:
  std::unique_ptr<X11OverlayWindow> x11_;
  std::unique_ptr<X11CompositorWatcher> compositorWatcher_;
  bool compositing_ = false;
};

}  // namespace kestrin
