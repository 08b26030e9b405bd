#pragma once
// Reads the latest release document of the application's repository from the code-hosting
// service's REST API: tag name and web page, nothing else.

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <memory>

#include "core/update/LatestReleaseFetching.h"
#include "support/Clock.h"

class QNetworkAccessManager;

namespace kestrin {

class DefaultsStore;

class GitHubLatestReleaseFetcher final : public LatestReleaseFetching {
 public:
  static constexpr auto defaultAPIBaseURL = "https://api.github.com";
  static constexpr auto releasePath = "/repos/drembolask/kestrin/releases/latest";
  // Long enough for a slow link, short enough that the settings row never looks stuck.
  static constexpr std::chrono::milliseconds defaultDeadline{10'000};

  // The address is read from the settings once, here.
  explicit GitHubLatestReleaseFetcher(DefaultsStore& defaults, Clock& clock = Clock::system(),
                                      std::chrono::milliseconds deadline = defaultDeadline);
  ~GitHubLatestReleaseFetcher() override;

  Task<LatestReleaseFetch> fetchLatestRelease(std::stop_token token) override;

  // The request address; invalid when the configured base is not an http(s) address.
  const QUrl& releaseURL() const { return releaseURL_; }
  static QUrl releaseURLFor(const QString& apiBase);

 private:
  Clock& clock_;
  std::chrono::milliseconds deadline_;
  QUrl releaseURL_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace kestrin
