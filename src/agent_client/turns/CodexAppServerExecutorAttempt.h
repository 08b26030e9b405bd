#pragma once
// What the executor's two halves share: the state of one attempt while it reads the turn's events,
// and the failure of one of the owner's handlers, which never leads to a second attempt.

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <variant>

#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/turns/CodexAppServerTurnEventState.h"

namespace kestrin {

// A handler or resolver of the owner failed. Unlike a broken connection, a new child would meet
// the same failure, so it never leads to a second attempt.
class CodexAppServerCollaboratorFailure final : public std::runtime_error {
 public:
  explicit CodexAppServerCollaboratorFailure(const char* what) : std::runtime_error(what) {}
};

// The state of one attempt while it reads the turn's events.
struct CodexAppServerExecutor::Attempt {
  std::shared_ptr<CodexAppServerTimeoutState> timeoutState;
  std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer;
  CodexAppServerSessionStore::LiveSession session;
  CodexAppServerTurnEventState events;
  bool allowDeadSessionRetry = false;
  std::stop_token token;
  // The agent's request we owe an answer while its handler runs; answered for the handler if
  // the attempt fails before the reply is written.
  std::optional<std::variant<CodexAppServerApprovalRequest, CodexAppServerDynamicToolCallRequest>> unanswered;
};

}  // namespace kestrin
