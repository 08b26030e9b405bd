#pragma once
// The listening capsule's window as the overlay drives it: one small window that moves with the
// pointer, never takes the focus and lets every click through to what lies beneath.

#include <QPoint>
#include <functional>
#include <memory>

#include "support/Clock.h"

namespace kestrin {

class KestrinListeningOverlayWindowing {
 public:
  virtual ~KestrinListeningOverlayWindowing() = default;
  // Puts the window's top-left corner there (desktop coordinates).
  virtual void moveTo(QPoint topLeft) = 0;
  // Shows the window above every other, without activating it.
  virtual void orderFront() = 0;
  // Takes the window off the screen at once.
  virtual void orderOut() = 0;
  virtual bool isOnScreen() const = 0;
  // 0...1: how much of the capsule shows.
  virtual void setCapsuleOpacity(double opacity) = 0;
  // The microphone level the waveform follows, 0...1.
  virtual void setAudioPowerLevel(double level) = 0;
  // Redraws the waveform as it stands now, when that differs from what shows.
  virtual void drawFrame() = 0;
  // Whether the waveform drawn at `when` would differ on the screen from what shows now.
  virtual bool waveformDiffersAt(Clock::TimePoint when) const = 0;
};

// Builds the window, off the screen; nothing when there is no display to show it on.
using KestrinListeningOverlayWindowFactory = std::function<std::unique_ptr<KestrinListeningOverlayWindowing>()>;

}  // namespace kestrin
