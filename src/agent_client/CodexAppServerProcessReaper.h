#pragma once
// Keeps the process objects of released agent transports until their children have exited, so
// the main thread never blocks in a process object's destructor waiting for a child to die.

#include <cstddef>

class QProcess;

namespace kestrin {

class CodexAppServerProcessReaper final {
 public:
  // Takes ownership of process; deletes it (later, on the main thread) once it is not running.
  static void adopt(QProcess* process);
  // Process objects still waiting for their child to exit.
  static std::size_t pendingCount();
};

}  // namespace kestrin
