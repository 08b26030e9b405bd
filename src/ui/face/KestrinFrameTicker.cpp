#include "ui/face/KestrinFrameTicker.h"

namespace kestrin {

KestrinFrameTicker::KestrinFrameTicker(ClockHandle clock, std::function<bool()> stillMoving,
                                       std::function<void()> drawFrame, Clock::Duration interval)
    : clock_(clock), stillMoving_(std::move(stillMoving)), drawFrame_(std::move(drawFrame)), interval_(interval) {}

KestrinFrameTicker::~KestrinFrameTicker() { stop(); }

void KestrinFrameTicker::kick() { drawAndScheduleFrom(std::nullopt); }

void KestrinFrameTicker::drawAndScheduleFrom(std::optional<Clock::TimePoint> due) {
  stop();
  ++frames_;
  drawFrame_();
  if (!stillMoving_()) return;
  Clock* clock = clock_.get();
  if (!clock) return;
  // A steady beat: the next frame is due one interval after this one was, so drawing does not
  // stretch the gap between frames; a late frame comes at once.
  const Clock::TimePoint now = clock->now();
  Clock::TimePoint next = due ? *due + interval_ : now + interval_;
  if (next < now) next = now;
  pending_ = clock_.schedule(std::chrono::duration_cast<Clock::Duration>(next - now), [this, next] {
    pending_.reset();
    drawAndScheduleFrom(next);
  });
}

void KestrinFrameTicker::stop() {
  if (pending_) clock_.cancel(*pending_);
  pending_.reset();
}

}  // namespace kestrin
