#pragma once
// The screen grabs of the captures, off the main thread: one worker thread, started with the
// first read, owns one X connection and runs the reads in order, one at a time.

#include <functional>
#include <memory>
#include <thread>

#include "platform/display/ScreenGrabbing.h"
#include "platform/display/X11ScreenGrabConnection.h"

namespace kestrin {

class X11ScreenGrabber final : public ScreenGrabbing {
 public:
  // The worker thread's name, as thread lists show it.
  static constexpr const char* kThreadName = "kestrin-grab";

  explicit X11ScreenGrabber(ScreenGrabSettle settle = {});
  // Stops the worker: a wait on the server is cut short, queued reads are abandoned (their
  // waiters see a cancelled read), hidden windows are put back.
  ~X11ScreenGrabber() override;
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  Task<ScreenLayout> readLayout(std::stop_token token) override;
  Task<ScreenGrab> grabWithoutOwnWindows(QRect area, std::stop_token token) override;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  void ensureThread();
  // Queues a job for the grab thread, starting it when it does not run yet.
  void post(std::function<void(X11ScreenGrabConnection&)> job);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kestrin
