#include "app/KestrinQuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace kestrin {

namespace {

// The pipe the handler writes into: [0] read end, [1] write end. -1 while no instance exists.
int quitPipe[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

extern "C" void onQuitSignal(int signalNumber) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a pending request: dropping this one loses nothing.
  if (quitPipe[1] >= 0) {
    const ssize_t written = ::write(quitPipe[1], &byte, 1);
    static_cast<void>(written);
  }
  errno = saved;
}

}  // namespace

KestrinQuitSignals::KestrinQuitSignals(QObject* parent) : QObject(parent) {
  if (quitPipe[0] >= 0) return;  // another instance owns the handlers
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    quitPipe[0] = quitPipe[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &KestrinQuitSignals::drain);

  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previousTerm);
  ::sigaction(SIGINT, &action, &previousInt);
  installed_ = true;
}

KestrinQuitSignals::~KestrinQuitSignals() {
  if (!installed_) return;
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  ::sigaction(SIGINT, &previousInt, nullptr);
  notifier_.reset();
  ::close(quitPipe[0]);
  ::close(quitPipe[1]);
  quitPipe[0] = quitPipe[1] = -1;
}

void KestrinQuitSignals::drain() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = ::read(quitPipe[0], bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) emit quitRequested(bytes[i]);
  }
}

}  // namespace kestrin
