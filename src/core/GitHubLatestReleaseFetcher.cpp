#include "core/GitHubLatestReleaseFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

#include "core/HttpExchange.h"
#include "platform/system/DefaultsStore.h"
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
  QString base = text::trimmed(defaults.stringValue(QString::fromLatin1(apiBaseURLKey)));
  if (base.isEmpty()) base = QString::fromLatin1(defaultAPIBaseURL);
  releaseURL_ = releaseURLFor(base);
}

GitHubLatestReleaseFetcher::~GitHubLatestReleaseFetcher() = default;

QUrl GitHubLatestReleaseFetcher::releaseURLFor(const QString& apiBase) {
  QUrl base(apiBase, QUrl::StrictMode);
  if (!HttpExchange::isWebURL(base)) return {};
  // A base with a path of its own (an enterprise API under /api/v3) keeps it.
  QString path = base.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  base.setPath(path + QString::fromLatin1(releasePath));
  base.setQuery(QString());
  base.setFragment(QString());
  return base;
}

LatestReleaseFetch GitHubLatestReleaseFetcher::decodeRelease(const QByteArray& body) {
  const nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return failure(QStringLiteral("the reply is not a JSON object"));
  const auto tag = doc.find("tag_name");
  if (tag == doc.end() || !tag->is_string()) return failure(QStringLiteral("the reply has no tag_name"));
  const auto page = doc.find("html_url");
  if (page == doc.end() || !page->is_string()) return failure(QStringLiteral("the reply has no html_url"));
  const QUrl url(text::toQString(page->get<std::string>()), QUrl::StrictMode);
  // The page is offered to the user to open, so only a web address is accepted.
  if (!HttpExchange::isWebURL(url)) return failure(QStringLiteral("the html_url is not a web address"));
  LatestReleaseFetch out;
  out.release = LatestRelease{text::toQString(tag->get<std::string>()), url};
  return out;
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
  co_return decodeRelease(outcome.body);
}

}  // namespace kestrin
