#pragma once
// Temporary copy of the analytics sink, whose owning library is not in this tree yet. It mirrors
// the real declaration for the events the coordinator sends; this header goes away once it is here.

#include <type_traits>
#include <variant>

namespace kestrin {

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
