#pragma once
// One HTTP exchange over Qt Network, awaited from a coroutine: a total deadline on the clock,
// cancellation by stop token, and the whole reply body. Shared by the update check and analytics.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <stop_token>

#include "support/ClockHandle.h"
#include "support/Task.h"

class QNetworkReply;

namespace kestrin {

struct HttpExchangeOutcome {
  enum class Kind { Answered, Failed, TimedOut, Cancelled };
  Kind kind = Kind::Failed;
  int httpStatus = 0;  // 0 when no HTTP answer arrived
  QByteArray body;
  QString error;  // the transport's description when Failed
};

class HttpExchange {
 public:
  // "Kestrin/<application version>": the code-hosting API refuses requests without one.
  static QByteArray userAgent();

  // Waits for reply to finish. After deadline (on clock) or when token stops, the reply is
  // aborted. The reply is deleted later in every case. A clock already gone when the wait would
  // start leaves no deadline to keep: the reply is aborted and the outcome is Cancelled.
  static Task<HttpExchangeOutcome> await(QPointer<QNetworkReply> reply, ClockHandle clock,
                                         Clock::Duration deadline, std::stop_token token);
};

}  // namespace kestrin
