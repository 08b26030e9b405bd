#pragma once

#include "agent_client/transport/CodexExecutor.h"

namespace kestrin {

// The command that starts the agent in app-server mode over standard input and output.
class CodexAppServerLaunch {
 public:
  CodexAppServerLaunch() = delete;

  static CodexLaunchCommand make(const QString& codexExecutable, const FileProbe& files = FileProbe::local());
};

}  // namespace kestrin
