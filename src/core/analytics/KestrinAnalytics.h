#pragma once
// The analytics client: sends each captured event at once as one JSON POST to the configured
// ingestion endpoint with the configured project token. Without both settings nothing is sent.

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "support/Clock.h"

class QNetworkAccessManager;

namespace kestrin {

class DefaultsStore;

class KestrinAnalytics final : public QObject, public KestrinAnalyticsCapturing {
  Q_OBJECT
 public:
  // A delivery that takes longer than this is given up: events are best effort and must not pile
  // up behind a dead network.
  static constexpr std::chrono::milliseconds defaultRequestDeadline{10'000};

  explicit KestrinAnalytics(DefaultsStore& defaults, Clock& clock = Clock::system(),
                            std::chrono::milliseconds requestDeadline = defaultRequestDeadline,
                            QObject* parent = nullptr);
  ~KestrinAnalytics() override;

  // Reads the two settings the first time it is called; later calls do nothing.
  void setUpIfNeeded();
  void capture(const KestrinAnalyticsEvent& event) override;

  // True once set up with a usable token and endpoint.
  bool isSending() const { return sending_; }
  // Requests sent and not yet answered or given up.
  int requestsInFlight() const { return inFlight_; }

  // The request body of one event (the token is part of it, so it is never logged).
  static QByteArray requestBody(const KestrinAnalyticsEvent& event, const QString& projectToken,
                                const QString& distinctId);

 private:
  DefaultsStore& defaults_;
  Clock& clock_;
  std::chrono::milliseconds requestDeadline_;
  bool setUp_ = false;
  bool sending_ = false;
  QString projectToken_;
  QUrl endpoint_;
  // Anonymous and new on every launch: the service needs an id per event, and nothing that
  // identifies the user is kept.
  QString distinctId_;
  std::unique_ptr<QNetworkAccessManager> network_;
  int inFlight_ = 0;
};

}  // namespace kestrin
