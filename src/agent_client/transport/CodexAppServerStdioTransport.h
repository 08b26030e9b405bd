#pragma once
// The agent child in app-server mode, spoken to over its stdin/stdout pipes, one JSON message per
// line. It reads the child's output only while a reader waits, and hands out whole lines in order.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent_client/protocol/CodexAppServerPeerContract.h"
#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "agent_client/transport/CodexAppServerTransporting.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

class CodexAppServerStdioTransport final : public CodexAppServerTransporting {
 public:
  struct Launch {
    std::string program;
    std::vector<std::string> arguments;
    // The child's working folder; the agent's own working folder travels in the messages.
    std::string workingDirectory;
    // The child's whole environment; nothing means the application's own.
    std::optional<std::map<std::string, std::string>> environment;
    // Time for the kill escalation after terminate().
    Clock* clock = nullptr;  // nullptr: Clock::system()
    // After terminate()'s SIGTERM the child gets this long before SIGKILL. The agent saves its
    // session on SIGTERM in well under a second; a wedged child must not outlive its connection.
    std::chrono::milliseconds killGrace{3000};
    // An output line longer than this is a read error, not unbounded memory.
    std::size_t maxLineBytes = CodexAppServerPeerContract::maxInboundLineBytes;
  };

  // Starts the child and completes once it runs. Throws CodexAppServerStdioTransportError
  // (launchFailed, with the platform's reason) when it cannot start. Cancelling the token stops
  // the child and gives nullptr.
  static Task<std::unique_ptr<CodexAppServerStdioTransport>> start(Launch launch, std::stop_token token);

  // Releasing a transport sends no termination request; it only closes the child's input (the
  // agent exits at the end of its input), and the child-process service reaps it when it exits.
  ~CodexAppServerStdioTransport() override;
  CodexAppServerStdioTransport(const CodexAppServerStdioTransport&) = delete;
  CodexAppServerStdioTransport& operator=(const CodexAppServerStdioTransport&) = delete;

  void send(std::string line) override;
  Task<CodexAppServerLineRead> nextLine(std::stop_token token) override;
  void terminate() override;

  // The child's process id while it runs (0 after it has gone); for diagnostics and tests.
  long long processId() const;
  // True once the child has exited and its exit has been collected.
  bool hasExited() const;
  // Output taken from the child and not yet read: queued lines and a partial line. For
  // diagnostics and tests; it stays within one read chunk and one line.
  std::size_t bufferedBytes() const;

  struct Shared;

 private:
  explicit CodexAppServerStdioTransport(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrin
