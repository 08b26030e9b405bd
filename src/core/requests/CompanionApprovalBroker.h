#pragma once
// The one approval the agent waits on: held until the user answers, answered exactly once by
// whichever path ends it, and remembered for the rest of the turn once accepted.

#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "agent_client/protocol/CodexAppServerApprovalDecision.h"
#include "agent_client/protocol/CodexAppServerApprovalRequest.h"
#include "support/OneShot.h"
#include "support/Task.h"

namespace kestrin {

class CompanionApprovalBroker {
 public:
  using Decision = CodexAppServerApprovalDecision;

  struct Hooks {
    // Whether an accepted approval is accepted again within its turn. None: always.
    std::function<bool()> memoryEnabled;
    // The pending title changed (an approval arrived or left).
    std::function<void()> titleChanged;
    // A request now waits for the user.
    std::function<void(const CodexAppServerApprovalRequest& request)> shown;
    // The waiting request was answered by the user, a newer request or a new run; not for stop.
    std::function<void(bool accepted)> answered;
    // A line for the coordinator's debug log.
    std::function<void(const QString& line)> debugLine;
  };

  explicit CompanionApprovalBroker(Hooks hooks);
  // A request still waiting sees its answer dropped and returns cancel.
  ~CompanionApprovalBroker();
  CompanionApprovalBroker(const CompanionApprovalBroker&) = delete;
  CompanionApprovalBroker& operator=(const CompanionApprovalBroker&) = delete;

  bool isPending() const { return pending_.has_value(); }
  const std::optional<QString>& pendingTitle() const { return pendingTitle_; }
  // What exactly the pending request asks (the command, the files); nothing while none waits.
  std::optional<QString> pendingDetail() const;

  // Suspends until the request is answered; a repeat of one accepted this turn is accepted at
  // once, without showing anything. A request still waiting is answered with cancel first.
  Task<Decision> request(CodexAppServerApprovalRequest request);
  // True when a request was pending and has been answered with decision.
  bool answer(Decision decision);
  // Stop's silent cancellation: only the waiter learns of it; no answered hook, nothing
  // remembered. True when a request was pending.
  bool cancelForStop();
  // A new turn began or the turn ended: nothing accepted so far is accepted again.
  void forgetTurn() { acceptedThisTurn_.clear(); }

 private:
  // Titles are fixed per kind, so the kind and detail say what exactly was accepted.
  using MemoryKey = std::tuple<int, std::string, std::string>;
  struct Pending {
    OneShotSender<Decision> continuation;
    MemoryKey memoryKey;
  };

  // Takes the pending request out of its field before anything else runs, so no path can answer
  // it twice.
  std::optional<Pending> takePending();
  void debug(const QString& line) const;

  Hooks hooks_;
  std::optional<Pending> pending_;
  std::optional<QString> pendingTitle_;
  std::set<MemoryKey> acceptedThisTurn_;
};

}  // namespace kestrin
