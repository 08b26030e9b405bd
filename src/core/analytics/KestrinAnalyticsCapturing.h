#pragma once
// Where product-analytics events go. Senders hold this narrow interface so tests can record
// events and components work without a configured service.

#include "core/analytics/KestrinAnalyticsEvent.h"

namespace kestrin {

class KestrinAnalyticsCapturing {
 public:
  virtual ~KestrinAnalyticsCapturing() = default;
  // Returns at once; never reports or throws a delivery failure.
  virtual void capture(const KestrinAnalyticsEvent& event) = 0;
};

}  // namespace kestrin
