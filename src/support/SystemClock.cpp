/*
 * Implements the real clock with one single-shot QTimer for each scheduled call, owned by this
 * object and listed by id in timers_. Whether a call still runs depends on its id being present,
 * and both firing and cancel remove it.
 */
#include "support/SystemClock.h"

#include <QTimer>

#include "support/MainThread.h"

namespace kestrin {

SystemClock::SystemClock() = default;

SystemClock::~SystemClock() {
  for (auto& [id, timer] : timers_) delete timer;
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::TimerId SystemClock::schedule(Duration delay, std::function<void()> fn) {
  assertMainThread("SystemClock::schedule");
  const TimerId id = next_++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [this, id, fn = std::move(fn)] {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The entry is removed before fn runs, so a cancel of this id from inside fn finds nothing.
    it->second->deleteLater();
    timers_.erase(it);
    fn();
  });
  timers_[id] = timer;
  // Clamped into int's range for QTimer::start; for example, -5 becomes 0.
  timer->start(static_cast<int>(std::max<Duration::rep>(0, std::min<Duration::rep>(delay.count(), INT32_MAX))));
  return id;
}

void SystemClock::cancel(TimerId id) {
  assertMainThread("SystemClock::cancel");
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

Clock& Clock::system() {
  static SystemClock* clock = new SystemClock();  // lives for the process; Qt timers need a live owner
  return *clock;
}

}  // namespace kestrin
