#pragma once
// Which process owns the window the user is working in, from the window manager's EWMH
// properties. Kestrin's own windows never count: while one of them is active, the answer is the
// topmost window of any other process. One connection, used from one thread at a time.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class X11ActiveWindow {
 public:
  // Connects to $DISPLAY; without a display every answer is nothing.
  X11ActiveWindow();
  ~X11ActiveWindow();
  X11ActiveWindow(const X11ActiveWindow&) = delete;
  X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

  bool connected() const;
  // The process of the active window, or of the topmost other window when that one is ownPid's.
  std::optional<pid_t> frontmostPid(pid_t ownPid);
  // The process that owns a window: the X resource extension first, _NET_WM_PID second.
  std::optional<pid_t> windowPid(std::uint32_t window);
  std::optional<std::uint32_t> activeWindow();
  // Managed windows, bottom to top.
  std::vector<std::uint32_t> stackingOrder();
  // The window's title as the window manager shows it (_NET_WM_NAME, else WM_NAME), UTF-8.
  std::string windowName(std::uint32_t window);
  // Asks the window manager to activate the window (raise it, switch to its desktop, give it the
  // focus), as a pager or a task bar does. False without a display.
  bool activate(std::uint32_t window);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace kestrin
