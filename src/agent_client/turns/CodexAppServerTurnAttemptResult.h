#pragma once
// How one attempt of a turn request ended: its result, and whether the request should make its
// one further attempt on a fresh connection (the first attempt met a dead session).

#include "agent_client/turns/WorkspaceCommandResult.h"

namespace kestrin {

struct CodexAppServerTurnAttemptResult {
  WorkspaceCommandResult result;
  bool shouldRetry = false;

  static CodexAppServerTurnAttemptResult finished(WorkspaceCommandResult result) { return {std::move(result), false}; }
  static CodexAppServerTurnAttemptResult retry(WorkspaceCommandResult result) { return {std::move(result), true}; }

  // A connection failure asks for another attempt only when it may be a dead reused session:
  // the failure is of a retryable kind, this attempt may retry, and no line of the turn was handled.
  static CodexAppServerTurnAttemptResult connectionFailure(WorkspaceCommandResult result, bool failureMayRetry,
                                                           bool allowDeadSessionRetry, bool handledAnyLine) {
    return {std::move(result), failureMayRetry && allowDeadSessionRetry && !handledAnyLine};
  }

  friend bool operator==(const CodexAppServerTurnAttemptResult&, const CodexAppServerTurnAttemptResult&) = default;
};

}  // namespace kestrin
