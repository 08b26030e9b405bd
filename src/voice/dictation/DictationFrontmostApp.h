#pragma once
// The application that is frontmost for dictation: the process that owns the active window
// (Kestrin's own windows never count: while one of them is active, the topmost window of another
// process), with its desktop-entry id and name as a dictation context. The id is what the window
// says of itself, the entry GIO started it from, or an installed entry whose window class or
// program matches; an application without any entry is known by its window class.

#include <sys/types.h>

#include <QtGlobal>
#include <memory>
#include <optional>

#include "agent_tools/tools/DesktopForegroundPlatform.h"
#include "agent_tools/tools/LiveDesktopForegrounding.h"
#include "voice/dictation/DictationAppContext.h"

namespace kestrin {

class DictationFrontmostApp {
 public:
  struct Frontmost {
    qint64 processID = 0;
    DictationAppContext context;
  };

  // ownPid 0: this process.
  explicit DictationFrontmostApp(std::unique_ptr<DesktopForegroundPlatform> platform =
                                     std::make_unique<X11GioForegroundPlatform>(),
                                 pid_t ownPid = 0);
  DictationFrontmostApp(const DictationFrontmostApp&) = delete;
  DictationFrontmostApp& operator=(const DictationFrontmostApp&) = delete;

  // Nothing when no window of another process is known.
  std::optional<Frontmost> read();
  std::optional<qint64> processID();
  std::optional<DictationAppContext> context();
  // The context of any running application with a window, by its process (the paste asks whether
  // its target is a terminal); nothing when no window of that process is known.
  std::optional<DictationAppContext> contextOf(qint64 processID);

 private:
  std::optional<pid_t> frontmostPid(const std::vector<X11ClientWindow>& windows);
  std::optional<DictationAppContext> describe(pid_t pid);

  DesktopForegroundPlatform* platform_;  // owned by foreground_
  pid_t ownPid_;
  LiveDesktopForegrounding foreground_;
};

}  // namespace kestrin
