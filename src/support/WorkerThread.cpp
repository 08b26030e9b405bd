/*
 * Starts a std::thread that names itself and blocks SIGPIPE for itself alone before running the
 * given body.
 */
#include "support/WorkerThread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace kestrin {

std::thread startWorkerThread(const char* name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    body();
  });
}

}  // namespace kestrin
