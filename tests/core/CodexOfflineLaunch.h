#pragma once
// Starts the pinned Codex CLI in app-server mode, offline against the loopback mock model
// (scripts/run-codex-offline.sh), as a transport the coordinator's executor can use, and counts
// how often it was started.

#include <cstdlib>
#include <memory>
#include <string>

#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"

namespace kestrin::test {

struct CodexOfflineLaunches {
  int count = 0;
};

inline Task<CodexAppServerSessionStore::Transport> startOfflineCodex(std::string folder,
                                                                     std::shared_ptr<CodexOfflineLaunches> launches,
                                                                     std::stop_token token) {
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  CodexAppServerStdioTransport::Launch launch;
  launch.program = "bash";
  launch.arguments = {std::string(source ? source : ".") + "/scripts/run-codex-offline.sh", "app-server"};
  launch.workingDirectory = folder;
  ++launches->count;
  auto started = co_await CodexAppServerStdioTransport::start(std::move(launch), token);
  co_return CodexAppServerSessionStore::Transport(std::move(started));
}

inline CodexAppServerSessionStore::TransportFactory offlineCodexFactory(std::string folder,
                                                                        std::shared_ptr<CodexOfflineLaunches> launches) {
  return [folder, launches](std::stop_token token) { return startOfflineCodex(folder, launches, token); };
}

}  // namespace kestrin::test
