#include "core/update/GitHubLatestReleaseFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/web/HttpExchange.h"
#include "core/update/LatestReleaseDocument.h"
#include "core/web/WebAddress.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/ClockHandle.h"
#include "support/Text.h"

namespace kestrin {

namespace {

LatestReleaseFetch failure(QString why) {
  LatestReleaseFetch out;
  out.error = std::move(why);
  return out;
}

}  // namespace

GitHubLatestReleaseFetcher::GitHubLatestReleaseFetcher(DefaultsStore& defaults, Clock& clock,
                                                       std::chrono::milliseconds deadline)
    : clock_(clock), deadline_(deadline) {
  QString base = text::trimmed(defaults.read(SettingsKeys::updateAPIBaseURL));
  if (base.isEmpty()) base = QString::fromLatin1(defaultAPIBaseURL);
  releaseURL_ = releaseURLFor(base);
}

GitHubLatestReleaseFetcher::~GitHubLatestReleaseFetcher() = default;

QUrl GitHubLatestReleaseFetcher::releaseURLFor(const QString& apiBase) {
  QUrl base(apiBase, QUrl::StrictMode);
  if (!WebAddress::isWebURL(base)) return {};
  // A base with a path of its own (an enterprise API under /api/v3) keeps it.
  QString path = base.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  base.setPath(path + QString::fromLatin1(releasePath));
  base.setQuery(QString());
  base.setFragment(QString());
  return base;
}

Task<LatestReleaseFetch> GitHubLatestReleaseFetcher::fetchLatestRelease(std::stop_token token) {
  if (!releaseURL_.isValid()) co_return failure(QStringLiteral("the update address is not an http(s) address"));
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(releaseURL_);
  request.setHeader(QNetworkRequest::UserAgentHeader, HttpExchange::userAgent());
  QPointer<QNetworkReply> reply = network_->get(request);
  // Only the clock (by handle) and the reply are touched after this point: the fetcher, and with
  // it the clock it was given, may be gone.
  const ClockHandle clock = clock_;
  const HttpExchangeOutcome outcome = co_await HttpExchange::await(reply, clock, deadline_, token);
  using Kind = HttpExchangeOutcome::Kind;
  switch (outcome.kind) {
    case Kind::TimedOut: co_return failure(QStringLiteral("the request timed out"));
    case Kind::Cancelled: co_return failure(QStringLiteral("the request was cancelled"));
    case Kind::Failed: co_return failure(outcome.error);
    case Kind::Answered: break;
  }
  // Any answer whose body is a release document counts; an error page fails to decode.
  co_return LatestReleaseDocument::decode(outcome.body);
}

}  // namespace kestrin
