#pragma once
// What app activation needs of the desktop, in one narrow interface: the window manager's windows
// and desktops (X11), the installed desktop entries and launching them (GIO), and what /proc says
// of a process. X11GioForegroundPlatform is the real one; tests give a fake.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/X11ActiveWindow.h"
#include "platform/system/DesktopEntry.h"
#include "platform/system/GioDesktopEntries.h"

namespace kestrin {

class DesktopForegroundPlatform {
 public:
  virtual ~DesktopForegroundPlatform() = default;

  virtual std::vector<X11ClientWindow> clientWindows() = 0;  // bottom to top
  virtual std::optional<std::uint32_t> activeWindow() = 0;
  virtual std::optional<std::uint32_t> currentDesktop() = 0;
  virtual std::uint32_t desktopCount() = 0;
  virtual bool setCurrentDesktop(std::uint32_t desktop) = 0;
  // Shows the window's desktop when needed and activates the window; false when nothing was sent.
  virtual bool bringToFront(std::uint32_t window) = 0;

  virtual std::vector<DesktopEntry> desktopEntries() = 0;
  virtual GioDesktopEntries::Launch launch(const std::string& entryId, const std::vector<std::string>& urls) = 0;
  virtual GioDesktopEntries::Launch openWithDefaultHandler(const std::string& url) = 0;
  // Hands the address to the running process pid over the session bus, under one of the
  // application ids it answers to; false when it serves no such way. Starts nothing.
  virtual bool openInRunningApplication(pid_t pid, const std::vector<std::string>& applicationIds,
                                        const std::string& url) {
    (void)pid, (void)applicationIds, (void)url;
    return false;
  }

  // The window's title; empty when it has none or it is not known.
  virtual std::string windowTitle(std::uint32_t window) {
    (void)window;
    return {};
  }

  virtual bool isRunning(pid_t pid) = 0;
  virtual std::string executableName(pid_t pid) = 0;
  // The process's parent; nothing when unknown.
  virtual std::optional<pid_t> parentPid(pid_t pid) {
    (void)pid;
    return std::nullopt;
  }
  // The desktop entry id GIO started the process from, when it did.
  virtual std::optional<std::string> launchedEntryId(pid_t pid) = 0;
};

// The desktop Kestrin runs on: X11 through its own display connection, GIO, /proc.
class X11GioForegroundPlatform final : public DesktopForegroundPlatform {
 public:
  std::vector<X11ClientWindow> clientWindows() override { return x11_.clientWindows(); }
  std::optional<std::uint32_t> activeWindow() override { return x11_.activeWindow(); }
  std::optional<std::uint32_t> currentDesktop() override { return x11_.currentDesktop(); }
  std::uint32_t desktopCount() override { return x11_.desktopCount(); }
  bool setCurrentDesktop(std::uint32_t desktop) override { return x11_.setCurrentDesktop(desktop); }
  bool bringToFront(std::uint32_t window) override { return x11_.bringToFront(window); }
  std::vector<DesktopEntry> desktopEntries() override;
  GioDesktopEntries::Launch launch(const std::string& entryId, const std::vector<std::string>& urls) override;
  GioDesktopEntries::Launch openWithDefaultHandler(const std::string& url) override;
  bool openInRunningApplication(pid_t pid, const std::vector<std::string>& applicationIds,
                                const std::string& url) override;
  std::string windowTitle(std::uint32_t window) override { return x11_.windowName(window); }
  bool isRunning(pid_t pid) override;
  std::string executableName(pid_t pid) override;
  std::optional<pid_t> parentPid(pid_t pid) override;
  std::optional<std::string> launchedEntryId(pid_t pid) override;

 private:
  X11ActiveWindow x11_;
};

}  // namespace kestrin
