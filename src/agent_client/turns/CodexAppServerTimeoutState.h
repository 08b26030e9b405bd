#pragma once
// What one turn attempt and its watchdog share: whether the time-out has fired, and the turn
// that is running (so the watchdog knows what to interrupt and which connection to drop).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent_client/transport/CodexAppServerTransporting.h"

namespace kestrin {

class CodexAppServerTimeoutState final {
 public:
  struct ActiveTurn {
    std::string threadID;
    std::string turnID;
    std::shared_ptr<CodexAppServerTransporting> transport;
    std::uint64_t connectionToken = 0;
  };

  // Fires once; nothing turns it back.
  void markTimedOut() { timedOut_ = true; }
  bool didTimeOut() const { return timedOut_; }

  void setActiveTurn(ActiveTurn turn) { activeTurn_ = std::move(turn); }
  void clearActiveTurn() { activeTurn_.reset(); }
  const std::optional<ActiveTurn>& activeTurn() const { return activeTurn_; }

 private:
  bool timedOut_ = false;
  std::optional<ActiveTurn> activeTurn_;
};

}  // namespace kestrin
