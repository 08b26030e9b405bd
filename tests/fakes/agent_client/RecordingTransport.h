#pragma once
// A transport that keeps every line written to the agent before passing it on, so a test can read
// what was sent (the thread start, the replies to tool calls and approvals).

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "agent_client/transport/CodexAppServerTransporting.h"

namespace kestrin::test {

class RecordingTransport final : public CodexAppServerTransporting {
 public:
  RecordingTransport(std::shared_ptr<CodexAppServerStdioTransport> inner, std::vector<std::string>* sent)
      : inner_(std::move(inner)), sent_(sent) {}
  void send(std::string line) override {
    sent_->push_back(line);
    inner_->send(std::move(line));
  }
  Task<CodexAppServerLineRead> nextLine(std::stop_token token) override { return inner_->nextLine(std::move(token)); }
  void terminate() override { inner_->terminate(); }

 private:
  std::shared_ptr<CodexAppServerStdioTransport> inner_;
  std::vector<std::string>* sent_;
};

// Starts the pinned Codex CLI in app-server mode offline against the mock model
// (scripts/run-codex-offline.sh) in folder, keeping every line written to it in *sent.
inline Task<CodexAppServerSessionStore::Transport> startRecordingOfflineCodex(std::string folder,
                                                                             std::vector<std::string>* sent,
                                                                             std::stop_token token) {
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  CodexAppServerStdioTransport::Launch launch;
  launch.program = "bash";
  launch.arguments = {std::string(source ? source : ".") + "/scripts/run-codex-offline.sh", "app-server"};
  launch.workingDirectory = std::move(folder);
  auto started = co_await CodexAppServerStdioTransport::start(std::move(launch), token);
  std::shared_ptr<CodexAppServerStdioTransport> inner(std::move(started));
  co_return std::make_shared<RecordingTransport>(inner, sent);
}

}  // namespace kestrin::test
