#pragma once
// Asks where the newest published release of the application is. The update checker uses it
// through this interface so tests can answer without a network.

#include <QString>
#include <QUrl>
#include <optional>
#include <stop_token>

#include "support/Task.h"

namespace kestrin {

struct LatestRelease {
  QString tagName;  // exactly as published ("v1.2.1")
  QUrl page;        // the release's web page
};

// Either a release or the reason there is none (transport, time-out or decoding).
struct LatestReleaseFetch {
  std::optional<LatestRelease> release;
  QString error;
};

class LatestReleaseFetching {
 public:
  virtual ~LatestReleaseFetching() = default;
  virtual Task<LatestReleaseFetch> fetchLatestRelease(std::stop_token token) = 0;
};

}  // namespace kestrin
