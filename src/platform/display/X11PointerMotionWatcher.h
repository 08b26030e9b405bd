#pragma once
// PointerMotionWatching over the X Input extension (version 2): raw motion events selected on the
// root window. The server sends them for every motion of a pointer device, whichever window is
// under it and even while another client grabs the pointer; a warp of the pointer by a program
// (no device moved) sends none. Its own Xlib connection, opened on the first start and kept until
// the watcher goes (a stop only drops the selection), read on the owning thread's event loop
// through a socket notifier.

#include <memory>

#include "platform/display/PointerMotionWatching.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace kestrin {

class X11PointerMotionWatcher final : public PointerMotionWatching {
 public:
  X11PointerMotionWatcher();
  ~X11PointerMotionWatcher() override;
  X11PointerMotionWatcher(const X11PointerMotionWatcher&) = delete;
  X11PointerMotionWatcher& operator=(const X11PointerMotionWatcher&) = delete;

  // Refuses without a display or without version 2.1 of the X Input extension (before it, raw
  // events stop while another client grabs the pointer).
  bool start(MotionHandler onMotion, std::string* whyNot) override;
  void stop() override;
  bool isRunning() const override { return running_; }

  // Motion events read since the watcher was made (a burst counts each).
  int motionEventsRead() const { return eventsRead_; }

 private:
  bool open(std::string* whyNot);
  bool select(bool motion);
  void readEvents();

  Display* display_ = nullptr;
  int xinputOpcode_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  MotionHandler onMotion_;
  bool running_ = false;
  int eventsRead_ = 0;
};

}  // namespace kestrin
