/*
 * Builds the agent's launch command with the single argument app-server.
 */
#include "agent_client/transport/CodexAppServerLaunch.h"

namespace kestrin {

CodexLaunchCommand CodexAppServerLaunch::make(const QString& codexExecutable, const FileProbe& files) {
  return CodexExecutor::makeLaunchCommand(codexExecutable, {QStringLiteral("app-server")}, files);
}

}  // namespace kestrin
