#pragma once
// An agent connection held in memory, for the logic tests of the session store and the turn
// runner: the test feeds the lines the agent would print and reads back what the client sent.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_client/transport/CodexAppServerTransporting.h"
#include "support/Clock.h"

namespace kestrin {

class CodexAppServerLineQueue;

class CodexAppServerMemoryTransport final : public CodexAppServerTransporting {
 public:
  // clock times the lines given to pushLineAfter(); nullptr: Clock::system().
  explicit CodexAppServerMemoryTransport(Clock* clock = nullptr);
  ~CodexAppServerMemoryTransport() override;

  void send(std::string line) override;
  Task<CodexAppServerLineRead> nextLine(std::stop_token token) override;
  void terminate() override;

  // The agent's side.
  void pushLine(std::string line);
  void pushLineAfter(Clock::Duration delay, std::string line);
  void pushEndOfStream();
  void pushReadError(std::string description);
  // From now on send() throws with this description (the child has gone).
  void failSends(std::string description);
  // Called with every line the client sends (after it is recorded): a test can answer there.
  void onSend(std::function<void(const std::string&)> handler) { onSend_ = std::move(handler); }

  // What the client did.
  const std::vector<std::string>& sentLines() const { return sent_; }
  int terminateCount() const { return terminateCount_; }
  bool readerWaiting() const;

 private:
  Clock* clock_;
  std::shared_ptr<CodexAppServerLineQueue> queue_;
  std::vector<std::string> sent_;
  std::vector<Clock::TimerId> timers_;
  std::function<void(const std::string&)> onSend_;
  std::string sendFailure_;
  int terminateCount_ = 0;
};

}  // namespace kestrin
