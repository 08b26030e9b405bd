#pragma once
// An analytics sink that keeps every event it is given, so a test can read what was captured:
// the names in order, the last event of a kind, and the approval counts the coordinator reports.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "core/analytics/KestrinAnalyticsEvent.h"

namespace kestrin::test {

class RecordingAnalytics final : public KestrinAnalyticsCapturing {
 public:
  std::vector<KestrinAnalyticsEvent> events;
  int approvalRequested = 0;
  std::vector<bool> approvalResolved;

  void capture(const KestrinAnalyticsEvent& event) override {
    events.push_back(event);
    if (const auto* resolved = std::get_if<KestrinAnalyticsEvent::ApprovalResolved>(&event.value())) {
      approvalResolved.push_back(resolved->accepted);
    } else if (const auto* plain = std::get_if<KestrinAnalyticsEvent::Plain>(&event.value());
               plain && *plain == KestrinAnalyticsEvent::Plain::approvalRequested) {
      ++approvalRequested;
    }
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name());
    return out;
  }

  // The last event of that kind, if any.
  template <class T>
  std::optional<T> last() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (const T* e = std::get_if<T>(&it->value())) return *e;
    return std::nullopt;
  }

  // Events that end a dictation (inserted, copied to the clipboard or not, edited).
  int dictationsFinished() const {
    int n = 0;
    for (const auto& e : events)
      n += std::holds_alternative<KestrinAnalyticsEvent::SystemDictationInserted>(e.value()) ||
           std::holds_alternative<KestrinAnalyticsEvent::SystemDictationCopiedToClipboard>(e.value()) ||
           std::holds_alternative<KestrinAnalyticsEvent::SystemDictationClipboardUnavailable>(e.value()) ||
           std::holds_alternative<KestrinAnalyticsEvent::SystemDictationEdited>(e.value());
    return n;
  }
};

}  // namespace kestrin::test
