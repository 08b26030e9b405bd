#pragma once
// What the idle benchmarks share: the process's CPU time, a run of the event loop that sleeps
// between events, and the CPU such a run costs as a share of one core.

#include <time.h>

#include <QEventLoop>
#include <QTimer>

namespace kestrin::bench {

// CPU time of the whole process (all threads) so far, in seconds.
inline double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the event loop, sleeping between events, for the given time.
inline void runFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// The CPU time a stretch of wall time cost.
struct CpuShare {
  double cpuSeconds = 0;
  double wallSeconds = 0;

  // Per cent of one core.
  double percent() const { return 100.0 * cpuSeconds / wallSeconds; }
  double cpuMilliseconds() const { return cpuSeconds * 1000; }
};

// Runs the event loop for `seconds` and returns what the process spent meanwhile. The loop's own
// quit timer is one timer event of the run.
inline CpuShare cpuShareWhileRunning(double seconds) {
  const double cpu0 = processSeconds();
  runFor(seconds);
  return {processSeconds() - cpu0, seconds};
}

}  // namespace kestrin::bench
