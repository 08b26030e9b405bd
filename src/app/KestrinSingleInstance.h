#pragma once
// One Kestrin per user session (per X display): two would each watch the shortcuts and run every
// request twice. The first launch holds a lock file and listens on a local socket beside it; a
// later launch finds the lock held, asks the first over the socket to show itself and exits.
// The lock is the kernel's (flock), so a first instance that was killed leaves nothing that
// blocks the next start: its socket file is only removed and made again by whoever holds the lock.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

namespace kestrin {

class KestrinSingleInstance final : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    first,       // this process is the one Kestrin; call listen() once the application exists
    handedOver,  // another Kestrin runs and was asked to show itself
    noAnswer,    // another Kestrin holds the lock but did not answer in time
    unguarded,   // no private folder for the lock: this process runs without the guard
  };

  // The lock and socket go in `folder` (created private when missing); empty: the default, a
  // "kestrin" folder in $XDG_RUNTIME_DIR, else a private one in /tmp named after the user.
  explicit KestrinSingleInstance(QString folder = {}, QObject* parent = nullptr);
  ~KestrinSingleInstance() override;

  // Takes the lock, or hands over to its holder; waits at most `wait` for a holder that is still
  // starting. Needs no application object.
  Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Listens for later launches; each one runs `onShowRequested` (on the event loop) before it is
  // answered. False when the socket could not be made.
  bool listen(std::function<void()> onShowRequested);
  // Stops listening (before the application object goes); the lock is kept until destruction.
  void stopListening();

  // Where the lock and the socket are, for messages.
  QString socketPath() const;
  QString lockPath() const;

 private:
  bool tryLock();
  bool askHolderToShow(std::chrono::milliseconds timeout) const;

  QString folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void()> onShowRequested_;
};

}  // namespace kestrin
