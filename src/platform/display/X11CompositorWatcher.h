#pragma once
// Word that a compositing manager came or went on the default X screen, without asking: a
// compositor owns the selection _NET_WM_CM_S<screen> while it runs (see X11Compositor), and the
// XFixes extension tells of every change of that selection's owner, including the owner's window
// being destroyed and its client going away (a compositor that crashed or was killed). Its own
// xcb connection, opened at start and kept until the watcher goes, read on the owning thread's
// event loop through a socket notifier.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
struct xcb_connection_t;

namespace kestrin {

class X11CompositorWatcher final {
 public:
  using ChangeHandler = std::function<void(bool running)>;

  X11CompositorWatcher();
  ~X11CompositorWatcher();
  X11CompositorWatcher(const X11CompositorWatcher&) = delete;
  X11CompositorWatcher& operator=(const X11CompositorWatcher&) = delete;

  // Starts calling onChange on the calling thread's event loop whenever the selection's owner
  // changes, with whether a compositor runs after it. The changes read in one go make one call,
  // and only when they change the answer. On failure (no display, no XFixes) returns false with
  // the reason as one line and stays stopped. Starting a started watcher replaces its handler.
  bool start(ChangeHandler onChange, std::string* whyNot);
  bool isStarted() const { return connection_ != nullptr; }
  // Whether a compositor ran when the watcher last heard: at start, then after each change.
  bool compositorRunning() const { return running_; }

 private:
  void readEvents(bool report);

  xcb_connection_t* connection_ = nullptr;
  std::uint8_t xfixesFirstEvent_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  ChangeHandler onChange_;
  bool running_ = false;
};

}  // namespace kestrin
