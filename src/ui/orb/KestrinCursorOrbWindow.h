#pragma once
// The orb's window on X11: a small click-through window that moves with the orb: blended whole
// where a compositor runs, cut to the orb's shape where none does. It leaves the screen at once
// when ordered out. (A window covering the screen would paint the whole screen over where no
// compositor runs.) A compositor that comes or goes is followed at once, the window kept.

#include <vector>

#include "ui/KestrinClickThroughWindow.h"
#include "ui/orb/KestrinCursorOrbView.h"
#include "ui/orb/KestrinCursorOrbWindowing.h"

namespace kestrin {

class KestrinCursorOrbWindow final : public KestrinClickThroughWindow, public KestrinCursorOrbWindowing {
 public:
  KestrinCursorOrbWindow(const DesktopRect& screenFrame, std::shared_ptr<KestrinCursorOrbModel> model, ClockHandle clock);
  ~KestrinCursorOrbWindow() override;

  void setScreenFrame(const DesktopRect& frame) override;
  void orderFront() override;
  void orderOut() override;
  bool isOnScreen() const override { return isVisible(); }

  // Builds these windows; nothing when the application has no X11 connection.
  static KestrinCursorOrbWindowFactory factory(ClockHandle clock);

  KestrinCursorOrbView* view() const { return view_; }
  // Whether the orb is drawn whole and blended (a compositor runs) rather than cut to its shape.
  bool isBlended() const { return blended_; }

 protected:
  void compositingChanged() override;

 private:
  // Draws and shapes the window for the compositor's answer.
  void follow(bool blended);
  void place(const KestrinCursorOrbView::Frame& frame);
  double ratio() const;

  DesktopRect screenFrame_;
  KestrinCursorOrbView* view_;
  std::vector<QRect> shape_;
  bool shaped_ = false;
  bool blended_ = false;
};

}  // namespace kestrin
