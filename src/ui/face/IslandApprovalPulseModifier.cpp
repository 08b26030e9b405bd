/*
 * Drives an opacity effect on the target from a start time. The event filter begins the pulse on
 * Show and ends it on Hide. While a start time exists, the frame ticker pushes opacityAt(now) into
 * the effect on each frame. opacityAt depends only on the elapsed half-cycles, so no other state
 * is kept.
 */
#include "ui/face/IslandApprovalPulseModifier.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>
#include <cmath>

namespace kestrin {

IslandApprovalPulseModifier::IslandApprovalPulseModifier(QWidget* target, ClockHandle clock, Clock::Duration halfCycle)
    : QObject(target),
      target_(target),
      clock_(clock),
      halfCycle_(std::chrono::duration<double>(halfCycle).count()),
      ticker_(clock, [this] { return start_.has_value(); },
              [this] {
                if (effect_) effect_->setOpacity(opacityAt(now()));
              }) {
  effect_ = new QGraphicsOpacityEffect(target);
  effect_->setOpacity(1);
  target->setGraphicsEffect(effect_);
  target->installEventFilter(this);
  if (target->isVisible()) begin();
}

IslandApprovalPulseModifier::~IslandApprovalPulseModifier() {
  ticker_.stop();
  // Taken off a widget that stays, the pulse leaves it as it was (the widget deletes the effect).
  if (target_ && effect_ && target_->graphicsEffect() == effect_) target_->setGraphicsEffect(nullptr);
}

IslandApprovalPulseModifier::TimePoint IslandApprovalPulseModifier::now() const {
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

double IslandApprovalPulseModifier::opacityAt(TimePoint date) const {
  if (!start_ || halfCycle_ <= 0) return 1;
  // With the default 1.1 s half-cycle, at 1.65 s elapsed is 1.5: pass 1 is odd, so progress 0.5
  // stays 0.5 and the opacity is 1 - 0.55 × 0.5 = 0.725. A date before the start counts as 0.
  const double elapsed = std::max(0.0, KestrinFaceAnimation::secondsBetween(*start_, date)) / halfCycle_;
  const double pass = std::floor(elapsed);
  double progress = elapsed - pass;
  // Every second pass plays the fade backwards.
  if (static_cast<long long>(pass) % 2 == 1) progress = 1 - progress;
  return 1 + (kPulsedOpacity - 1) * KestrinFaceAnimation::easeInOut(progress);
}

bool IslandApprovalPulseModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    if (event->type() == QEvent::Show) begin();
    if (event->type() == QEvent::Hide) end();
  }
  return QObject::eventFilter(watched, event);
}

void IslandApprovalPulseModifier::begin() {
  // A second Show while pulsing keeps the first start time, so the cycle does not jump.
  if (start_) return;
  start_ = now();
  ticker_.kick();
}

void IslandApprovalPulseModifier::end() {
  start_.reset();
  ticker_.stop();
  // Back to full opacity, so a widget shown again starts from 1.
  if (effect_) effect_->setOpacity(1);
}

}  // namespace kestrin
