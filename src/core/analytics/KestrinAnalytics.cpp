/*
 * capture() sets the client up on first use, then posts each event as a JSON body to the ingestion
 * endpoint and spawns deliver() to wait for the reply. deliver() gives up after the request
 * deadline, keeps requestsInFlight in step through a pointer to the owner's counter, and logs an
 * undelivered event by name only. Set-up reads the token and the endpoint once. Without both, or
 * with an endpoint that is neither https nor plain http to a loopback host, every capture is
 * dropped.
 */
#include "core/analytics/KestrinAnalytics.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include "core/web/HttpExchange.h"
#include "core/web/WebAddress.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/ClockHandle.h"
#include "support/KestrinLogging.h"
#include "support/Spawn.h"
#include "support/Text.h"

namespace kestrin {

namespace {

Task<void> deliver(QPointer<QNetworkReply> reply, ClockHandle clock, Clock::Duration deadline, std::string eventName,
                   QPointer<KestrinAnalytics> owner, int* inFlight) {
  // An empty stop token can never be stopped, so only an answer, a failure or the deadline ends
  // the wait.
  HttpExchangeOutcome outcome = co_await HttpExchange::await(reply, clock, deadline, std::stop_token{});
  // inFlight points into the owner, so it is touched only while the QPointer shows the owner is
  // still alive. The count drops for failed deliveries as well as successful ones.
  if (owner) --*inFlight;
  using Kind = HttpExchangeOutcome::Kind;
  // Any 2xx answer counts as delivered and logs nothing.
  if (outcome.kind == Kind::Answered && outcome.httpStatus >= 200 && outcome.httpStatus < 300) co_return;
  // The URL and the event name only: the body carries the project token.
  QString why;
  switch (outcome.kind) {
    case Kind::Answered: why = QStringLiteral("HTTP %1").arg(outcome.httpStatus); break;
    case Kind::TimedOut: why = QStringLiteral("no answer within the deadline"); break;
    case Kind::Cancelled: why = QStringLiteral("cancelled"); break;
    case Kind::Failed: why = outcome.error; break;
  }
  qCDebug(kestrinCoreLog).noquote()
      << QStringLiteral("KestrinAnalytics: %1 not delivered: %2").arg(QString::fromStdString(eventName), why);
}

}  // namespace

KestrinAnalytics::KestrinAnalytics(DefaultsStore& defaults, Clock& clock, std::chrono::milliseconds requestDeadline,
                                   QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock), requestDeadline_(requestDeadline) {}

KestrinAnalytics::~KestrinAnalytics() = default;

void KestrinAnalytics::setUpIfNeeded() {
  if (setUp_) return;
  // Set before the checks, so a missing or refused setting is reported once, and settings changed
  // later are not reread by this instance.
  setUp_ = true;
  projectToken_ = text::trimmed(defaults_.read(SettingsKeys::analyticsProjectToken));
  const QString endpointText = text::trimmed(defaults_.read(SettingsKeys::analyticsIngestionURL));
  if (projectToken_.isEmpty() || endpointText.isEmpty()) {
    qCDebug(kestrinCoreLog).noquote() << QStringLiteral("KestrinAnalytics: not configured; events are not sent");
    return;
  }
  const QUrl endpoint(endpointText, QUrl::StrictMode);
  // The token travels in the body, so plain http is only accepted to a service on this machine.
  const bool secure = endpoint.scheme().toLower() == QLatin1String("https");
  // An https address passes. A plain http address passes only if WebAddress::isLoopbackHost
  // accepts its host. Anything else leaves sending_ false.
  if (!WebAddress::isWebURL(endpoint) || (!secure && !WebAddress::isLoopbackHost(endpoint))) {
    qCDebug(kestrinCoreLog).noquote() << QStringLiteral(
        "KestrinAnalytics: the ingestion address is not an https address; "
        "events are not sent");
    return;
  }
  endpoint_ = endpoint;
  distinctId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  network_ = std::make_unique<QNetworkAccessManager>();
  // sending_ becomes true only after every field that capture needs is filled in.
  sending_ = true;
}

QByteArray KestrinAnalytics::requestBody(const KestrinAnalyticsEvent& event, const QString& projectToken,
                                         const QString& distinctId) {
  // ordered_json keeps keys in insertion order, giving a body shaped like
  // {"api_key":…,"event":"run_stopped","distinct_id":…,"properties":{}}.
  nlohmann::ordered_json body;
  body["api_key"] = text::toStd(projectToken);
  body["event"] = event.name();
  body["distinct_id"] = text::toStd(distinctId);
  body["properties"] = event.properties();
  const std::string dumped = body.dump();
  return QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
}

void KestrinAnalytics::capture(const KestrinAnalyticsEvent& event) {
  setUpIfNeeded();
  if (!sending_) return;
  QNetworkRequest request(endpoint_);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setHeader(QNetworkRequest::UserAgentHeader, HttpExchange::userAgent());
  QPointer<QNetworkReply> reply = network_->post(request, requestBody(event, projectToken_, distinctId_));
  // Counted right after the post, so requestsInFlight includes this request while deliver waits.
  ++inFlight_;
  // The spawn handle is not kept; deliver runs on its own and reaches the reply only through a
  // QPointer.
  spawn(deliver(reply, clock_, requestDeadline_, event.name(), QPointer<KestrinAnalytics>(this), &inFlight_));
}

}  // namespace kestrin
