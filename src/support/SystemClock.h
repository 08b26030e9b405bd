#pragma once
// The real clock: steady time and single-shot QTimers owned by a main-thread object.

#include <QObject>
#include <map>

#include "support/Clock.h"

class QTimer;

namespace kestrin {

class SystemClock final : public QObject, public Clock {
  Q_OBJECT
 public:
  SystemClock();
  ~SystemClock() override;
  TimePoint now() const override;
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  TimerId next_ = 1;
  std::map<TimerId, QTimer*> timers_;
};

}  // namespace kestrin
