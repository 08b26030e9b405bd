#include "agent_client/turns/CodexAppServerTurnResults.h"

#include "agent_client/session/CodexAppServerSessionStoreError.h"

namespace kestrin::CodexAppServerTurnResults {

namespace {

WorkspaceCommandResult failure(const std::string& summary) {
  return {QString::fromStdString(summary), WorkspaceCommandResultStatus::failed};
}

}  // namespace

WorkspaceCommandResult timedOutBeforeStart() { return failure(timedOutText); }

WorkspaceCommandResult timedOut(const CodexAppServerTraceBuffer& trace) {
  return failure(timedOutText + trace.diagnosticSuffix());
}

WorkspaceCommandResult timeoutResult(bool isWaitingOnApproval, const CodexAppServerTraceBuffer& trace) {
  return failure((isWaitingOnApproval ? waitingForApprovalText : timedOutText) + trace.diagnosticSuffix());
}

WorkspaceCommandResult cancelled() {
  return {QString::fromUtf8(cancelledText), WorkspaceCommandResultStatus::cancelled};
}

WorkspaceCommandResult closedBeforeCompleting() { return failure(closedBeforeCompletingText); }

WorkspaceCommandResult failed(const std::string& description) {
  return failure("Codex App Server failed: " + description);
}

WorkspaceCommandResult serverError(const std::string& message) {
  return failure("Codex App Server error: " + message);
}

WorkspaceCommandResult unsupportedClientMethod(const std::string& method) {
  return failure("Codex App Server requested unsupported client method: " + method);
}

WorkspaceCommandResult sessionStoreFailure(const CodexAppServerSessionStoreError& error,
                                           const CodexAppServerTraceBuffer& trace) {
  if (error.kind() == CodexAppServerSessionStoreError::Kind::transportStartFailed)
    return failure(error.description() + trace.diagnosticSuffix());
  return failure(error.description());
}

}  // namespace kestrin::CodexAppServerTurnResults
