#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request and answers each with
// the configured status and body, after an optional delay (or never).

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <optional>
#include <vector>

namespace kestrin::test {

struct RecordedRequest {
  QByteArray method;
  QByteArray path;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

class LoopbackHttpServer : public QObject {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer() override;

  QUrl baseURL() const;
  void setResponse(int status, QByteArray body, QByteArray contentType = "application/json");
  // Answers after delay; nothing means the server never answers.
  void setDelay(std::optional<std::chrono::milliseconds> delay) { delay_ = delay; }

  const std::vector<RecordedRequest>& requests() const { return requests_; }

 private:
  void onConnection();

  QTcpServer server_;
  int status_ = 200;
  QByteArray body_;
  QByteArray contentType_ = "application/json";
  std::optional<std::chrono::milliseconds> delay_ = std::chrono::milliseconds(0);
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestrin::test
