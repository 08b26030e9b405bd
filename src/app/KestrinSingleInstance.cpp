#include "app/KestrinSingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kestrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "shown\n";

QString defaultFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/')) return QString::fromLocal8Bit(runtime) + QStringLiteral("/kestrin");
  return QStringLiteral("/tmp/kestrin-%1").arg(::getuid());
}

// The folder exists, is a real folder of this user and nobody else may enter it: a lock or a
// socket in a folder others can write to could be taken or faked by them.
bool makePrivateFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// One session per X display, however DISPLAY names it: "[protocol/][host]:number[.screen]". The
// screen is part of the same display, and the "unix" host or protocol is the local display as an
// empty host is, so ":0", ":0.0", "unix:0" and "unix:0.0" share one lock. Another host (a
// forwarded "localhost:10.0") keeps a lock of its own.
QString displayKey() {
  const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
  if (display.isEmpty()) return QStringLiteral("nodisplay");
  static const QRegularExpression name(QStringLiteral(R"(^(?:(.*)/)?([^/]*?)::?(\d+)(?:\.\d+)?$)"));
  const QRegularExpressionMatch parts = name.match(display);
  bool numbered = false;
  const uint number = parts.hasMatch() ? parts.captured(3).toUInt(&numbered) : 0;
  QString key = display;  // not a display name: keyed on the text as it is
  if (numbered) {
    QString host = parts.captured(2).toLower();
    if (parts.captured(1) == u"unix" || host == u"unix") host.clear();
    key = host + u':' + QString::number(number);
  }
  for (QChar& c : key) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('.')) c = QLatin1Char('_');
  }
  return key;
}

}  // namespace

KestrinSingleInstance::KestrinSingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)) {}

KestrinSingleInstance::~KestrinSingleInstance() {
  // The socket file goes while the lock is still held, so it cannot remove a successor's.
  stopListening();
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString KestrinSingleInstance::lockPath() const {
  return folder_ + QStringLiteral("/instance-") + displayKey() + QStringLiteral(".lock");
}

QString KestrinSingleInstance::socketPath() const {
  return folder_ + QStringLiteral("/instance-") + displayKey() + QStringLiteral(".socket");
}

bool KestrinSingleInstance::tryLock() {
  if (lockFd_ < 0) {
    // Close-on-exec: the agent's processes must not keep the lock after Kestrin is gone.
    lockFd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

bool KestrinSingleInstance::askHolderToShow(std::chrono::milliseconds timeout) const {
  const QByteArray path = QFile::encodeName(socketPath());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kShowRequest - 1)) {
    QByteArray reply;
    const auto deadline = Clock::now() + timeout;
    while (!reply.contains('\n')) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[64];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, n);
    }
    shown = reply == kShownReply;
  }
  ::close(fd);
  return shown;
}

KestrinSingleInstance::Claim KestrinSingleInstance::claim(std::chrono::milliseconds wait) {
  if (!makePrivateFolder(folder_)) return Claim::unguarded;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (tryLock()) return Claim::first;
    if (lockFd_ < 0) return Claim::unguarded;
    // The holder may still be starting and not listen yet; or it ended a moment ago, and the
    // next round takes the lock.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (askHolderToShow(std::max(left, std::chrono::milliseconds(100)))) return Claim::handedOver;
    if (Clock::now() >= deadline) return Claim::noAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void KestrinSingleInstance::stopListening() {
  delete server_;
  server_ = nullptr;
}

bool KestrinSingleInstance::listen(std::function<void()> onShowRequested) {
  if (lockFd_ < 0 || server_) return false;
  onShowRequested_ = std::move(onShowRequested);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Whatever socket file is there was left by a holder that is gone: the lock is ours.
  QLocalServer::removeServer(socketPath());
  if (!server_->listen(socketPath())) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QPointer<QLocalSocket> guarded(socket);
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // A caller that says nothing is dropped.
      QTimer::singleShot(2000, socket, [guarded] {
        if (guarded) guarded->abort();
      });
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > 64) socket->abort();
          return;
        }
        const QByteArray line = socket->readLine();
        if (line == kShowRequest) {
          if (onShowRequested_) onShowRequested_();
          socket->write(kShownReply);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace kestrin
