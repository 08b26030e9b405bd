#include "core/web/HttpExchange.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <memory>

#include "support/OneShot.h"

namespace kestrin {

QByteArray HttpExchange::userAgent() {
  QString version = QCoreApplication::applicationVersion();
  if (version.isEmpty()) version = QStringLiteral("0");
  return QStringLiteral("Kestrin/%1").arg(version).toUtf8();
}

Task<HttpExchangeOutcome> HttpExchange::await(QPointer<QNetworkReply> reply, ClockHandle clock,
                                              Clock::Duration deadline, std::stop_token token) {
  if (!reply) {
    HttpExchangeOutcome gone;
    gone.error = QStringLiteral("the request was not sent");
    co_return gone;
  }
  auto channel = makeOneShot<HttpExchangeOutcome>();
  auto receiver = std::move(channel.second);
  auto timedOut = std::make_shared<bool>(false);

  // The sender lives only in the connection, so a reply destroyed unanswered (its network
  // manager went away) abandons the wait instead of leaving it hanging.
  QObject::connect(reply.data(), &QNetworkReply::finished, reply.data(),
                   [r = reply.data(), sender = std::move(channel.first), timedOut]() mutable {
                     HttpExchangeOutcome out;
                     const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                     out.httpStatus = status.isValid() ? status.toInt() : 0;
                     out.body = r->readAll();
                     if (*timedOut) {
                       out.kind = HttpExchangeOutcome::Kind::TimedOut;
                     } else if (r->error() == QNetworkReply::NoError || out.httpStatus != 0) {
                       // An HTTP error status is still an answer; callers judge the body.
                       out.kind = HttpExchangeOutcome::Kind::Answered;
                     } else {
                       out.kind = HttpExchangeOutcome::Kind::Failed;
                       out.error = r->errorString();
                     }
                     r->deleteLater();
                     sender.send(std::move(out));
                   });

  const std::optional<Clock::TimerId> timer = clock.schedule(deadline, [reply, timedOut] {
    if (!reply || reply->isFinished()) return;
    *timedOut = true;
    reply->abort();
  });

  std::optional<HttpExchangeOutcome> outcome;
  if (timer) {
    outcome = co_await receiver.wait(token);
    // The clock may be gone by now; the handle makes this a no-op then.
    clock.cancel(*timer);
  }
  if (!outcome) {
    if (reply && !reply->isFinished()) {
      reply->abort();
    }
    HttpExchangeOutcome cancelled;
    cancelled.kind = HttpExchangeOutcome::Kind::Cancelled;
    co_return cancelled;
  }
  co_return std::move(*outcome);
}

}  // namespace kestrin
