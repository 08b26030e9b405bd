#pragma once
// Blocking reads of the X screen for captures over one connection kept between reads: the RandR
// monitors, the pointer, and a rectangle of the root window with this process's windows hidden
// for the read. Used from one thread only; never call it on the main thread.

#include <chrono>
#include <memory>

#include "platform/display/ScreenGrabbing.h"

namespace kestrin {

// How long a grab waits, after hiding its own windows, for the windows below to repaint. Without
// a compositor the server repaints only window backgrounds; the rest is the owners' work,
// announced by Damage. The grab goes on once the uncovered area was all repainted and stayed
// quiet for `quiet`, or after `limit` whatever happened.
struct ScreenGrabSettle {
  std::chrono::milliseconds quiet{40};
  std::chrono::milliseconds limit{400};
};

class X11ScreenGrabConnection final {
 public:
  // A wait for the server's answer ends early, with an error, once wakeFd becomes readable
  // (-1: never). An answer that takes longer than replyTimeout ends the wait with an error too.
  explicit X11ScreenGrabConnection(int wakeFd = -1, ScreenGrabSettle settle = {},
                                   std::chrono::milliseconds replyTimeout = std::chrono::seconds(5));
  ~X11ScreenGrabConnection();
  X11ScreenGrabConnection(const X11ScreenGrabConnection&) = delete;
  X11ScreenGrabConnection& operator=(const X11ScreenGrabConnection&) = delete;

  // Each read connects to $DISPLAY first when no connection is open (or it broke).
  ScreenLayout readLayout();
  ScreenGrab grab(QRect area);

  // What the latest grab spent hiding its windows and waiting for the screen to settle.
  std::chrono::microseconds lastSettleTime() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace kestrin
