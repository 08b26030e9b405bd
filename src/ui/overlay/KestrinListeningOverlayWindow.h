#pragma once
// The listening capsule's window on X11: a capsule-sized click-through window. Where a compositor
// runs it is translucent and blends; where none runs it is cut to the capsule's outline with a
// bounding shape, since translucent pixels would be drawn black. The compositor is asked again
// each time the window is ordered front, and one that comes or goes while the capsule shows is
// followed at once.

#include <memory>
#include <optional>

#include "ui/KestrinClickThroughWindow.h"
#include "ui/overlay/KestrinListeningCapsuleView.h"
#include "ui/overlay/KestrinListeningOverlayWindowing.h"

namespace kestrin {

class X11WindowPixels;

class KestrinListeningOverlayWindow final : public KestrinClickThroughWindow, public KestrinListeningOverlayWindowing {
 public:
  explicit KestrinListeningOverlayWindow(ClockHandle clock);
  ~KestrinListeningOverlayWindow() override;

  void moveTo(QPoint topLeft) override;
  void orderFront() override;
  void orderOut() override;
  bool isOnScreen() const override { return isVisible(); }
  void setCapsuleOpacity(double opacity) override;
  void setAudioPowerLevel(double level) override;
  void drawFrame() override;
  bool waveformDiffersAt(Clock::TimePoint when) const override;

  // Builds these windows; nothing when the application has no X11 connection.
  static KestrinListeningOverlayWindowFactory factory(ClockHandle clock);

  KestrinListeningCapsuleView* capsule() const { return capsule_; }

 protected:
  void compositingChanged() override;

 private:
  void applyShape();

  KestrinListeningCapsuleView* capsule_;
  std::unique_ptr<X11WindowPixels> pixels_;
  // Where the window was last put.
  std::optional<QPoint> placed_;
};

}  // namespace kestrin
