#pragma once
// The window manager's view of the desktop, from its EWMH properties: which process owns the
// window the user is working in (Kestrin's own windows never count: while one of them is active,
// the answer is the topmost window of any other process), the managed windows with what names
// their application, and the desktops. One connection, used from one thread at a time.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// One managed (client) window as the window manager and the window itself describe it.
struct X11ClientWindow {
  // _NET_WM_DESKTOP of a window shown on every desktop.
  static constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

  std::uint32_t window = 0;
  std::optional<pid_t> pid;
  std::string instanceName;   // WM_CLASS, first part ("gedit")
  std::string className;      // WM_CLASS, second part ("Gedit")
  std::string applicationId;  // _GTK_APPLICATION_ID ("org.gnome.gedit"), empty without one
  std::optional<std::uint32_t> desktop;
  bool hidden = false;    // minimised (_NET_WM_STATE_HIDDEN)
  bool viewable = false;  // mapped, with every ancestor mapped: what the X server draws
  // An ordinary application window: of type normal or dialog (or no type), not kept above or
  // below the others. Docks, menus, tooltips, splash screens and utility panels are not.
  bool normalLayer = true;
  int width = 0, height = 0;
  // WM_TRANSIENT_FOR: the window this one (a dialog) belongs to, possibly another process's.
  std::optional<std::uint32_t> transientFor;
};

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

  // The managed windows (_NET_CLIENT_LIST_STACKING, bottom to top) with their descriptions.
  std::vector<X11ClientWindow> clientWindows();
  std::optional<std::uint32_t> currentDesktop();
  // _NET_NUMBER_OF_DESKTOPS; 0 when the window manager does not say.
  std::uint32_t desktopCount();
  // Asks the window manager to show another desktop, as a pager does.
  bool setCurrentDesktop(std::uint32_t desktop);
  // Shows the window's desktop when it is on another one, then activates the window: a window
  // manager may ignore a bare activation of a window that is not on the current desktop.
  bool bringToFront(std::uint32_t window);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace kestrin
