#pragma once
// Temporary copies of shared value types whose owning libraries are not in this tree yet: the
// runners' result and the analytics sink. Each mirrors the real declaration field for field;
// this header goes away once they are here.

#include <QString>
#include <type_traits>
#include <variant>

namespace kestrin {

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
