#include "agent_client/turns/CodexAppServerTurnEventState.h"

#include "agent_client/turns/CodexAppServerTurnResults.h"
#include "support/Text.h"

namespace kestrin {

CodexAppServerTurnProgress CodexAppServerTurnEventState::toolCallCompleted(
    const CodexAppServerInboundEvent::ToolCallCompleted& event) {
  const bool success = event.status != "failed";
  if (success)
    lastToolFailure_.reset();
  else
    lastToolFailure_ = event.failureMessage.value_or(CodexAppServerTurnResults::toolCallFailedText);
  return CodexAppServerTurnProgress::ToolCallCompleted{event.name.value_or("tool"), success};
}

WorkspaceCommandResult CodexAppServerTurnEventState::completionResult(const std::string& status) const {
  if (status != "completed")
    return {QString::fromUtf8(CodexAppServerTurnResults::stoppedText), WorkspaceCommandResultStatus::failed};
  const std::string answer = text::trimmed(agentText_);
  if (lastToolFailure_)
    return {QString::fromStdString(answer.empty() ? *lastToolFailure_ : answer), WorkspaceCommandResultStatus::failed};
  return {QString::fromStdString(answer.empty() ? CodexAppServerTurnResults::completedWithoutTextText : answer),
          WorkspaceCommandResultStatus::succeeded};
}

}  // namespace kestrin
