// The rules a turn attempt applies to what it reads: the summary at completion, the retry
// decision after a connection failure, and which error replies belong to our own steers.

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "agent_client/turns/CodexAppServerSteerRequestTracker.h"
#include "agent_client/turns/CodexAppServerTurnAttemptResult.h"
#include "agent_client/turns/CodexAppServerTurnEventState.h"

namespace kestrin {
namespace {

using E = CodexAppServerInboundEvent;
using Status = WorkspaceCommandResultStatus;

// One completion scenario: the events are fed in order, then completionResult gets the turn's
// status string, and both the summary and the status are compared.
struct CompletionCase {
  const char* name;
  std::vector<E> events;
  std::string completionStatus;
  QString summary;
  Status status;
};

// Only text deltas and tool completions reach the state; any other kind of event is ignored. Each
// get yields null unless the event holds that kind, so at most one branch runs.
void apply(CodexAppServerTurnEventState& state, const E& event) {
  if (const auto* delta = event.get<E::AgentMessageDelta>()) state.appendAgentText(delta->text);
  if (const auto* tool = event.get<E::ToolCallCompleted>()) state.toolCallCompleted(*tool);
}

// The cases show the order: streamed text, joined and trimmed ("  Hel" + "lo.\n" gives "Hello."),
// comes first. Next comes the failed tool's message, then a fixed text. A failed tool fails the
// turn even when text was streamed, a later successful call clears it, and a turn that is not
// "completed" gives "Stopped.".
TEST(CodexAppServerTurnEventState, CompletionSummaries) {
  const std::vector<CompletionCase> cases = {
      {"trimmed answer", {E::AgentMessageDelta{"  Hel"}, E::AgentMessageDelta{"lo.\n"}}, "completed", "Hello.",
       Status::succeeded},
      {"nothing streamed", {}, "completed", "Codex completed.", Status::succeeded},
      {"only white space streamed", {E::AgentMessageDelta{" \n\t "}}, "completed", "Codex completed.",
       Status::succeeded},
      {"failed tool then answer",
       {E::ToolCallCompleted{"failed", "no such element", "desktop_action"}, E::AgentMessageDelta{"I could not."}},
       "completed", "I could not.", Status::failed},
      {"failed tool, no answer", {E::ToolCallCompleted{"failed", "no such element", "desktop_action"}}, "completed",
       "no such element", Status::failed},
      {"failed tool without a message", {E::ToolCallCompleted{"failed", std::nullopt, std::nullopt}}, "completed",
       "Codex App Server tool call failed.", Status::failed},
      {"failure forgotten after a success",
       {E::ToolCallCompleted{"failed", "boom", "a"}, E::ToolCallCompleted{"completed", std::nullopt, "a"}},
       "completed", "Codex completed.", Status::succeeded},
      {"interrupted", {E::AgentMessageDelta{"partial"}}, "interrupted", "Stopped.", Status::failed},
      {"failed turn", {}, "failed", "Stopped.", Status::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, so neither text nor a tool failure carries over between cases.
    CodexAppServerTurnEventState state;
    for (const auto& e : c.events) apply(state, e);
    const auto result = state.completionResult(c.completionStatus);
    EXPECT_EQ(result.summary, c.summary);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(CodexAppServerTurnEventState, ToolCompletionReportsNameAndSuccess) {
  CodexAppServerTurnEventState state;
  // A call without a name is reported as "tool".
  EXPECT_EQ(state.toolCallCompleted({"failed", std::nullopt, std::nullopt}),
            CodexAppServerTurnProgress(CodexAppServerTurnProgress::ToolCallCompleted{"tool", false}));
  // A status of "inProgress" still counts as success, so success is not limited to "completed".
  EXPECT_EQ(state.toolCallCompleted({"inProgress", std::nullopt, "mcp.read"}),
            CodexAppServerTurnProgress(CodexAppServerTurnProgress::ToolCallCompleted{"mcp.read", true}));
}

TEST(CodexAppServerTurnAttemptResult, RetryOnlyForAFreshDeadSession) {
  struct Case {
    bool mayRetry, allow, handled, retries;
  };
  // Only the first row retries. Each of the other rows turns one condition against it: retry not
  // permitted, not allowed, or the failure already handled.
  for (const Case c : {Case{true, true, false, true}, Case{false, true, false, false}, Case{true, false, false, false},
                       Case{true, true, true, false}}) {
    // The result text and status passed in are the same for every row, so only the three flags
    // decide shouldRetry.
    const auto a = CodexAppServerTurnAttemptResult::connectionFailure({"x", Status::failed}, c.mayRetry, c.allow,
                                                                      c.handled);
    EXPECT_EQ(a.shouldRetry, c.retries) << c.mayRetry << c.allow << c.handled;
  }
}

TEST(CodexAppServerSteerRequestTracker, IdsBelongToTheirConnection) {
  using Kind = CodexAppServerSteerRequestTracker::Kind;
  CodexAppServerSteerRequestTracker tracker;
  // Entries are keyed by connection and request id together, so the same id may appear under
  // different connections.
  tracker.insert(1, 3, Kind::steer);
  tracker.insert(1, 4, Kind::interrupt);
  // Id 3 of a later connection is someone else's request.
  EXPECT_EQ(tracker.consume(2, 3), std::nullopt);
  EXPECT_EQ(tracker.consume(1, 3), Kind::steer);
  EXPECT_EQ(tracker.consume(1, 3), std::nullopt) << "a rejection is consumed once";

  tracker.insert(2, 5, Kind::steer);
  // Drops every entry of any other connection, including the interrupt at (1, 4) that was never
  // consumed.
  tracker.keepOnly(2);
  EXPECT_FALSE(tracker.contains(1, 4));
  EXPECT_TRUE(tracker.contains(2, 5));
  tracker.remove(2, 5);
  // Zero also confirms that consume removed (1, 3) earlier.
  EXPECT_EQ(tracker.size(), 0u);
}

}  // namespace
}  // namespace kestrin
