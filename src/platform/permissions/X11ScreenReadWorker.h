#pragma once
// The one thread the display checks run on, with the one X connection they share, so a check
// every few seconds costs a request and no thread or connection of its own.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <thread>

#include "platform/permissions/PermissionChecking.h"
#include "support/OneShot.h"

namespace kestrin {

class X11ScreenReadWorker final {
 public:
  // The worker thread's name, as thread lists show it.
  static constexpr const char* kThreadName = "kestrin-display";

  // The answer to one read; the waiter keeps "nothing" for its own time-out.
  using Reply = OneShotSender<std::optional<ScreenContentProbeResult>>;

  X11ScreenReadWorker();
  // Stops the thread (see stop()).
  ~X11ScreenReadWorker();
  X11ScreenReadWorker(const X11ScreenReadWorker&) = delete;
  X11ScreenReadWorker& operator=(const X11ScreenReadWorker&) = delete;

  // Queues a read of the top-left width x height pixels of display; the result goes to reply.
  // Reads run in order, one at a time; one whose waiter has gone is skipped. The thread starts
  // with the first read. After stop() the read is dropped, which abandons reply.
  void read(QByteArray display, int width, int height, Reply reply);

  // Ends the thread: a wait on the server is cut short and queued reads are abandoned. Joins it,
  // except while it is connecting to a server that may never answer: then it is left to end on
  // its own once the connect returns, owning everything it still uses.
  void stop();

  // How many X connections were opened and threads started, for benchmarks and tests.
  int connectionsOpened() const;
  int threadsStarted() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  // Connects state's reader to display, the one wait that a stop cannot cut short. False when
  // the worker is stopping (then error says nothing).
  static bool connectUnlessStopping(State& state, const QByteArray& display, std::optional<QString>& error);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kestrin
