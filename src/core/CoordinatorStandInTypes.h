#pragma once
// Temporary copies of shared value types whose owning libraries are not in this tree yet: the
// agent protocol's approval and progress types, the runners' result, and the analytics sink.
// Each mirrors the real declaration field for field; this header goes away once they are here.

#include <QString>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace kestrin {

enum class CodexAppServerApprovalDecision { accept, cancel };

struct CodexAppServerApprovalRequest {
  enum class Kind { toolUserInput, commandExecution, fileChange, permissions, mcpElicitation };

  std::int64_t requestID = 0;
  Kind kind = Kind::toolUserInput;
  std::string title;
  std::string detail;

  friend bool operator==(const CodexAppServerApprovalRequest&, const CodexAppServerApprovalRequest&) = default;
};

struct CodexAppServerTurnProgress {
  struct TurnStarted {
    std::string threadID;
    std::string turnID;
    friend bool operator==(const TurnStarted&, const TurnStarted&) = default;
  };
  struct SteerFailed {
    std::int64_t requestID = 0;
    std::string message;
    friend bool operator==(const SteerFailed&, const SteerFailed&) = default;
  };
  struct AgentMessageDelta {
    std::string text;
    friend bool operator==(const AgentMessageDelta&, const AgentMessageDelta&) = default;
  };
  struct ToolCallStarted {
    std::string name;
    friend bool operator==(const ToolCallStarted&, const ToolCallStarted&) = default;
  };
  struct ToolCallCompleted {
    std::string name;
    bool success = false;
    friend bool operator==(const ToolCallCompleted&, const ToolCallCompleted&) = default;
  };
  struct TurnEnded {
    friend bool operator==(const TurnEnded&, const TurnEnded&) = default;
  };

  using Value = std::variant<TurnStarted, SteerFailed, AgentMessageDelta, ToolCallStarted, ToolCallCompleted, TurnEnded>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CodexAppServerTurnProgress> && std::is_constructible_v<Value, T>)
  CodexAppServerTurnProgress(T v) : value(std::move(v)) {}  // NOLINT: implicit by design

  friend bool operator==(const CodexAppServerTurnProgress&, const CodexAppServerTurnProgress&) = default;
};

enum class WorkspaceCommandResultStatus { succeeded, failed, cancelled, missingWorkspace };

struct WorkspaceCommandResult {
  QString summary;
  WorkspaceCommandResultStatus status = WorkspaceCommandResultStatus::succeeded;

  friend bool operator==(const WorkspaceCommandResult&, const WorkspaceCommandResult&) = default;
};

class KestrinAnalyticsEvent {
 public:
  struct ApprovalResolved {
    bool accepted = false;
  };
  enum class Plain { approvalRequested };

  using Value = std::variant<ApprovalResolved, Plain>;

  template <class T>
    requires std::is_constructible_v<Value, T>
  KestrinAnalyticsEvent(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  const Value& value() const { return value_; }

 private:
  Value value_;
};

class KestrinAnalyticsCapturing {
 public:
  virtual ~KestrinAnalyticsCapturing() = default;
  virtual void capture(const KestrinAnalyticsEvent& event) = 0;
};

}  // namespace kestrin
