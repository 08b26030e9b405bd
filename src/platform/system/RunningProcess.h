#pragma once
// What /proc tells about a running process of this user: whether it still runs, its parent, its
// program's file name and the desktop entry GIO started it from.

#include <sys/types.h>

#include <optional>
#include <string>

namespace kestrin {

class RunningProcess {
 public:
  // True while the process exists and has not exited (a zombie has).
  static bool isRunning(pid_t pid);
  // The process that started it (its parent), while both run; nothing for init or a gone process.
  static std::optional<pid_t> parentPid(pid_t pid);
  // The file name of the program it runs ("gedit"), empty when it cannot be read.
  static std::string executableName(pid_t pid);
  // GIO_LAUNCHED_DESKTOP_FILE from its environment, only when GIO_LAUNCHED_DESKTOP_FILE_PID names
  // this process or its parent: children inherit both (everything a terminal started from a
  // launcher runs would otherwise claim to be the terminal).
  static std::optional<std::string> launchedDesktopFile(pid_t pid);
};

}  // namespace kestrin
