#pragma once
// The agent wire protocol: builders for every message we write to the app-server child, the
// one-line framing, and the parser that turns each line it writes into one inbound event. All of
// it is pure: ids come from the caller, and nothing here touches a process or any state.

#include "agent_client/protocol/CodexAppServerApprovalPayload.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_client/protocol/CodexAppServerInboundEvent.h"
#include "agent_client/protocol/CodexAppServerJSONValue.h"
#include "agent_client/protocol/CodexAppServerTurnInputItem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::CodexAppServerProtocol {

// The model every turn asks for.
inline constexpr std::string_view turnModel = "gpt-5.5";

CodexAppServerMessage initializeRequest(std::int64_t id);
CodexAppServerMessage initializedNotification();
// configOverrides: an object of config members (sent only when it has members); developer
// instructions are sent untrimmed, but only when they hold more than white space.
CodexAppServerMessage threadStartRequest(std::int64_t id, const std::string& cwd,
                                         const std::vector<CodexAppServerDynamicToolSpec>& dynamicTools,
                                         const std::optional<std::string>& developerInstructions,
                                         const CodexAppServerMessage& configOverrides);
// sandboxPolicy: "readOnly" or "workspaceWrite"; none leaves the thread's policy in force.
CodexAppServerMessage turnStartRequest(std::int64_t id, const std::string& threadID, const std::string& prompt,
                                       const std::string& cwd, const std::optional<std::string>& sandboxPolicy,
                                       const std::vector<CodexAppServerTurnInputItem>& extraInput);
CodexAppServerMessage turnSteerRequest(std::int64_t id, const std::string& threadID, const std::string& expectedTurnID,
                                       const std::string& prompt);
CodexAppServerMessage turnInterruptRequest(std::int64_t id, const std::string& threadID, const std::string& turnID);
CodexAppServerMessage dynamicToolCallResponse(std::int64_t id, const CodexAppServerDynamicToolCallResult& result);
CodexAppServerMessage approvalResponse(std::int64_t id, const CodexAppServerApprovalPayload& payload);

// Compact JSON plus exactly one line feed. Throws CodexAppServerProtocolError(invalidUTF8) when a
// string is not valid UTF-8, and the serialiser's own error for anything else it refuses.
std::string encodeLine(const CodexAppServerMessage& message);

// One line (without its line feed) to one event. Throws the JSON parser's own error for text that
// is not JSON or is a bare scalar (nlohmann::json::parse_error, or out_of_range for a number
// beyond a double), and CodexAppServerProtocolError for an array or a recognised message that
// lacks a required field. A malformed optional member only falls back to its default, however
// deeply it nests.
CodexAppServerInboundEvent parseInboundLine(std::string_view line);

// The labels a user-input answer picks from the question's options (a JSON list of objects with
// a "label"): the first label holding an accept word as a whole word, else "Accept"; the first
// holding a decline word, else "Decline". The decline label is never the accept label, so a
// cancel can never send an affirmative answer.
struct AnswerLabels {
  std::string accept;
  std::string decline;
  friend bool operator==(const AnswerLabels&, const AnswerLabels&) = default;
};
AnswerLabels answerLabels(const CodexAppServerMessage& options);

// The first label, in keyword-major order, containing one of the keywords as a whole word
// (case-insensitive); labels equal to `excluded` are passed over, and with skipRefusals so are
// labels that open with a refusal ("Don't allow").
std::optional<std::string> optionLabel(const std::vector<std::string>& labels,
                                       const std::vector<std::string_view>& keywords,
                                       const std::optional<std::string>& excluded = std::nullopt,
                                       bool skipRefusals = false);

// Agent-supplied text made safe to show: control characters other than line feed and tab, and
// bidirectional embedding, override and isolate characters, are removed.
std::string displaySafeText(std::string_view text);

}  // namespace kestrin::CodexAppServerProtocol
