#pragma once
// Every summary a turn request can end with, in one place, so that the user-facing sentences
// stay exactly the same wherever a turn ends.

#include <string>

#include "agent_client/transport/CodexAppServerTraceBuffer.h"
#include "agent_client/turns/WorkspaceCommandResult.h"

namespace kestrin {

class CodexAppServerSessionStoreError;

namespace CodexAppServerTurnResults {

inline constexpr const char* timedOutText = "Codex App Server command timed out.";
inline constexpr const char* waitingForApprovalText =
    "Codex App Server is waiting for approval, but no approval request was delivered.";
inline constexpr const char* cancelledText = "Codex App Server command cancelled.";
inline constexpr const char* closedBeforeCompletingText = "Codex App Server closed before completing the turn.";
inline constexpr const char* completedWithoutTextText = "Codex completed.";
inline constexpr const char* toolCallFailedText = "Codex App Server tool call failed.";
inline constexpr const char* stoppedText = "Stopped.";

// "Codex App Server command timed out.", with no trace: the request never reached the agent.
WorkspaceCommandResult timedOutBeforeStart();
// The time-out text followed by the trace block.
WorkspaceCommandResult timedOut(const CodexAppServerTraceBuffer& trace);
// The time-out as the attempt reports it: the approval text when the thread last said it was
// waiting on an approval, else the time-out text; followed by the trace block.
WorkspaceCommandResult timeoutResult(bool isWaitingOnApproval, const CodexAppServerTraceBuffer& trace);
WorkspaceCommandResult cancelled();
WorkspaceCommandResult closedBeforeCompleting();
// "Codex App Server failed: " + description.
WorkspaceCommandResult failed(const std::string& description);
// "Codex App Server error: " + message.
WorkspaceCommandResult serverError(const std::string& message);
// "Codex App Server requested unsupported client method: " + method.
WorkspaceCommandResult unsupportedClientMethod(const std::string& method);
// The store's own sentence; a failed start of the agent also shows the trace block.
WorkspaceCommandResult sessionStoreFailure(const CodexAppServerSessionStoreError& error,
                                           const CodexAppServerTraceBuffer& trace);

}  // namespace CodexAppServerTurnResults
}  // namespace kestrin
