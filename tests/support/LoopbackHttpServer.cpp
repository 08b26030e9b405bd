/*
 * Runs a loopback HTTP server on a port the system picks. Each accepted socket gets its own byte
 * buffer, from which complete requests (headers up to the blank line, then Content-Length bytes of
 * body) are parsed and recorded in arrival order. Each recorded request is answered through a
 * single-shot timer with the status, type and body set at that moment; with the delay unset,
 * requests are recorded but never answered.
 */
#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace kestrin::test {

LoopbackHttpServer::LoopbackHttpServer() {
  // Port 0 makes the system choose a free port; baseURL() reads back the port actually bound.
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { onConnection(); });
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QUrl LoopbackHttpServer::baseURL() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void LoopbackHttpServer::setResponse(int status, QByteArray body, QByteArray contentType) {
  status_ = status;
  body_ = std::move(body);
  contentType_ = std::move(contentType);
}

void LoopbackHttpServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // Parenting to the server deletes any socket still open when the server goes.
    socket->setParent(this);
    // The buffer is shared by the lambda copies and lives as long as the connection's handler.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      // Several requests can arrive on one kept-alive connection.
      for (;;) {
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const qsizetype colon = lines[i].indexOf(':');
          if (colon < 0) continue;
          const QByteArray name = lines[i].left(colon).trimmed().toLower();
          request.headers.insert(name, lines[i].mid(colon + 1).trimmed());
          if (name == "content-length") length = lines[i].mid(colon + 1).trimmed().toLongLong();
        }
        // Body not all here yet: keep the buffer and wait for more. With the header ending at 40
        // and a Content-Length of 5, 49 bytes are needed.
        if (buffer->size() < headerEnd + 4 + length) return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->remove(0, headerEnd + 4 + length);
        requests_.push_back(request);

        if (!delay_) continue;
        // The reply is built now, so a later setResponse() changes only replies to later requests.
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_) + " Status\r\nContent-Type: " + contentType_ +
                           "\r\nContent-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n" + body_;
        // A socket deleted after disconnecting before the timer fires is skipped rather than
        // written to.
        QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(*delay_, this, [target, reply] {
          if (target) target->write(reply);
        });
      }
    });
  }
}

}  // namespace kestrin::test
