#pragma once
// The web addresses handed to applications whose pages have not been seen yet. foreground_app
// notes each hand-over (and notes it again when it has brought the application to the front); a
// snapshot of that application (or of a process it started) waits for the page only while such a
// note stands, for at most a limit counted from the note, and once the page is there, or the limit
// has passed, the note goes. Without a note only a browser that a snapshot wakes (AtspiWorker: one
// the service did not wake as it joined the bus or when it started) has its page waited for, a
// moment, and Firefox's documents until it has filled them for the first client that asks;
// otherwise a page already showing, one that keeps loading, about:blank and an empty page cost no
// wait.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace kestrin {

class DesktopPageRequests {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Request {
    pid_t pid = 0;  // the process the address was handed to
    TimePoint handedAt;
  };

  // The board of the process, shared by foreground_app and the accessibility service.
  static DesktopPageRequests& shared();

  // Any thread. An address went to the process at `at`; a later hand-over replaces an earlier one.
  void handedOver(pid_t pid, TimePoint at);
  // The request that stands for the application of process pid: one handed to pid itself or to a
  // process it descends from (a launcher that runs the browser as its child).
  std::optional<Request> pendingFor(pid_t pid) const;
  // The request is answered: its page came, or it was waited for long enough. A later hand-over to
  // the same process stands.
  void settle(const Request& request);
  // No request stands at all: a snapshot need not even ask for its application's process.
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, TimePoint> handed_;
};

}  // namespace kestrin
