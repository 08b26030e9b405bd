#include "ui/face/KestrinFrameTicker.h"

namespace kestrin {

KestrinFrameTicker::KestrinFrameTicker(ClockHandle clock, std::function<bool()> stillMoving,
                                       std::function<void()> drawFrame, Clock::Duration interval)
    : clock_(clock), stillMoving_(std::move(stillMoving)), drawFrame_(std::move(drawFrame)), interval_(interval) {}

KestrinFrameTicker::~KestrinFrameTicker() { stop(); }

void KestrinFrameTicker::kick() {
  stop();
  ++frames_;
  drawFrame_();
  if (stillMoving_()) {
    pending_ = clock_.schedule(interval_, [this] {
      pending_.reset();
      kick();
    });
  }
}

void KestrinFrameTicker::stop() {
  if (pending_) clock_.cancel(*pending_);
  pending_.reset();
}

}  // namespace kestrin
