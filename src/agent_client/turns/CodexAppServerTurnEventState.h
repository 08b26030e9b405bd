#pragma once
// What one turn attempt learns from the agent's events as they arrive: the streamed answer, the
// last failed tool call, whether the thread waits on an approval, and whether any line was
// handled yet. It decides the summary once the turn completes.

#include <optional>
#include <string>

#include "agent_client/protocol/CodexAppServerInboundEvent.h"
#include "agent_client/turns/CodexAppServerTurnProgress.h"
#include "agent_client/turns/WorkspaceCommandResult.h"

namespace kestrin {

class CodexAppServerTurnEventState final {
 public:
  void appendAgentText(const std::string& delta) { agentText_ += delta; }
  // Remembers a failure (its message, or the generic sentence) or forgets the last one on
  // success; gives the progress report for it.
  CodexAppServerTurnProgress toolCallCompleted(const CodexAppServerInboundEvent::ToolCallCompleted& event);
  void setWaitingOnApproval(bool waiting) { waitingOnApproval_ = waiting; }
  void markHandled() { handled_ = true; }

  // The result of a turn/completed with this status: the trimmed answer (or "Codex completed.")
  // when it completed, failed if a tool call failed last; "Stopped." for every other status.
  WorkspaceCommandResult completionResult(const std::string& status) const;

  const std::string& agentText() const { return agentText_; }
  const std::optional<std::string>& lastToolFailure() const { return lastToolFailure_; }
  bool isWaitingOnApproval() const { return waitingOnApproval_; }
  bool handledAnyLine() const { return handled_; }

 private:
  std::string agentText_;
  std::optional<std::string> lastToolFailure_;
  bool waitingOnApproval_ = false;
  bool handled_ = false;
};

}  // namespace kestrin
