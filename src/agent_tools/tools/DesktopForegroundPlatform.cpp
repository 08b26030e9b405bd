/*
 * Carries the out-of-line half of the X11/GIO platform: each method hands its call straight to
 * GioDesktopEntries (entries, launching, bus hand-over) or RunningProcess (process facts), while
 * the window calls stay inline on the X11 member.
 */
#include "agent_tools/tools/DesktopForegroundPlatform.h"

#include "platform/system/RunningProcess.h"

namespace kestrin {

std::vector<DesktopEntry> X11GioForegroundPlatform::desktopEntries() { return GioDesktopEntries::entries(); }

GioDesktopEntries::Launch X11GioForegroundPlatform::launch(const std::string& entryId,
                                                          const std::vector<std::string>& urls) {
  return GioDesktopEntries::launch(entryId, urls);
}

GioDesktopEntries::Launch X11GioForegroundPlatform::openWithDefaultHandler(const std::string& url) {
  return GioDesktopEntries::openWithDefaultHandler(url);
}

bool X11GioForegroundPlatform::openInRunningApplication(pid_t pid, const std::vector<std::string>& applicationIds,
                                                        const std::string& url) {
  // The one address goes over as a one-element list, and only the launched flag of the result is
  // kept, so any pids it reports are dropped.
  return GioDesktopEntries::openInRunningApplication(pid, applicationIds, {url}).launched;
}

bool X11GioForegroundPlatform::isRunning(pid_t pid) { return RunningProcess::isRunning(pid); }

std::string X11GioForegroundPlatform::executableName(pid_t pid) { return RunningProcess::executableName(pid); }

std::optional<pid_t> X11GioForegroundPlatform::parentPid(pid_t pid) { return RunningProcess::parentPid(pid); }

std::optional<std::string> X11GioForegroundPlatform::launchedEntryId(pid_t pid) {
  const auto file = RunningProcess::launchedDesktopFile(pid);
  // Without a desktop file for the process there is no path to turn into an id.
  if (!file) return std::nullopt;
  // The entry id comes from the file's path, not from reading the file.
  return GioDesktopEntries::idFromPath(*file);
}

}  // namespace kestrin
