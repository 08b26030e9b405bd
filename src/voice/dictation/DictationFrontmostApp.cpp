#include "voice/dictation/DictationFrontmostApp.h"

#include <unistd.h>

#include <algorithm>

namespace kestrin {

DictationFrontmostApp::DictationFrontmostApp(std::unique_ptr<DesktopForegroundPlatform> platform, pid_t ownPid)
    : platform_(platform.get()),
      ownPid_(ownPid ? ownPid : getpid()),
      foreground_(std::move(platform), LiveDesktopForegrounding::clockSleep(Clock::system()), ownPid_) {}

std::optional<pid_t> DictationFrontmostApp::frontmostPid(const std::vector<X11ClientWindow>& windows) {
  if (const auto active = platform_->activeWindow()) {
    for (const auto& w : windows) {
      if (w.window == *active && w.pid && *w.pid != ownPid_) return w.pid;
    }
  }
  // Our own window is active, or the window manager names none: the topmost window of another
  // process that the user can see.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->pid && *it->pid != ownPid_ && it->viewable && !it->hidden && it->normalLayer) return it->pid;
  }
  return std::nullopt;
}

std::optional<DictationFrontmostApp::Frontmost> DictationFrontmostApp::read() {
  const auto pid = frontmostPid(platform_->clientWindows());
  if (!pid) return std::nullopt;
  Frontmost out;
  out.processID = *pid;
  if (auto context = describe(*pid)) out.context = std::move(*context);
  return out;
}

std::optional<DictationAppContext> DictationFrontmostApp::contextOf(qint64 processID) {
  if (processID <= 0 || processID == ownPid_) return std::nullopt;
  return describe(static_cast<pid_t>(processID));
}

std::optional<DictationAppContext> DictationFrontmostApp::describe(pid_t pid) {
  const auto entries = platform_->desktopEntries();
  const auto apps = foreground_.runningApps(entries);
  const auto app = std::find_if(apps.begin(), apps.end(), [&](const DesktopRunningApp& a) { return a.pid == pid; });
  if (app == apps.end() || app->windows.empty()) return std::nullopt;

  // Of the ids the application answers to, the first that names a kind of app we know, else the
  // first; with none, the window class it calls itself by.
  std::optional<std::string> id;
  for (const auto& candidate : app->ids) {
    if (dictationAppCategory(QString::fromStdString(candidate)) != DictationAppCategory::unknown) {
      id = candidate;
      break;
    }
  }
  if (!id && !app->ids.empty()) id = app->ids.front();
  if (!id) {
    for (const auto& w : app->windows) {
      if (!w.instanceName.empty()) {
        id = w.instanceName;
        break;
      }
    }
  }
  DictationAppContext context;
  if (id) context.bundleIdentifier = QString::fromStdString(*id);

  std::optional<std::string> name;
  if (id) {
    for (const auto& e : entries) {
      if (e.id == *id && !e.name.empty()) name = e.name;
    }
  }
  if (!name && !app->names.empty()) name = app->names.front();
  if (name) context.localizedName = QString::fromStdString(*name);
  return context;
}

std::optional<qint64> DictationFrontmostApp::processID() {
  const auto windows = platform_->clientWindows();
  const auto pid = frontmostPid(windows);
  if (!pid) return std::nullopt;
  return static_cast<qint64>(*pid);
}

std::optional<DictationAppContext> DictationFrontmostApp::context() {
  const auto frontmost = read();
  if (!frontmost) return std::nullopt;
  return frontmost->context;
}

}  // namespace kestrin
