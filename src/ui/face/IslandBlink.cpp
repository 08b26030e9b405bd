/*
 * Runs a chain of clock timers while the target is shown. A random wait schedules the close, the
 * close schedules the reopen, and the reopen schedules the next wait. pending_ holds the one
 * outstanding timer, so end() can cancel it. Each open or close retargets the animated height
 * factor and kicks the ticker, which repaints the target only while the factor moves.
 */
#include "ui/face/IslandBlink.h"

#include <QEvent>
#include <QWidget>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace kestrin {

IslandBlink::IslandBlink(QWidget* target, ClockHandle clock, Random random, Timings timings)
    : QObject(target),
      target_(target),
      clock_(clock),
      random_(random ? std::move(random) : uniformRandom()),
      timings_(timings),
      ticker_(clock, [this] { return factor_.isMoving(now()); },
              [this] {
                if (target_) target_->update();
              }) {
  target->installEventFilter(this);
  if (target->isVisible()) begin();
}

IslandBlink::~IslandBlink() { end(); }

IslandBlink::Random IslandBlink::uniformRandom() {
  // One engine per returned function, seeded once from random_device and shared by every copy of
  // that function.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](double low, double high) {
    // The high end is included: draw from [low, next representable number after high).
    std::uniform_real_distribution<double> draw(low, std::nextafter(high, std::numeric_limits<double>::max()));
    // The clamp keeps any draw from exceeding high, so the result stays in [low, high].
    return std::min(draw(*engine), high);
  };
}

IslandBlink::TimePoint IslandBlink::now() const {
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

QTransform IslandBlink::transform(const QRectF& eyes) const {
  const QPointF c = eyes.center();
  QTransform t;
  t.translate(c.x(), c.y());
  t.scale(1, heightFactorAt(now()));
  t.translate(-c.x(), -c.y());
  return t;
}

bool IslandBlink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    if (event->type() == QEvent::Show) begin();
    if (event->type() == QEvent::Hide) end();
  }
  return QObject::eventFilter(watched, event);
}

void IslandBlink::begin() {
  if (running_) return;
  running_ = true;
  waitForNextBlink();
}

void IslandBlink::end() {
  running_ = false;
  if (pending_) clock_.cancel(*pending_);
  pending_.reset();
  ticker_.stop();
  // The next time the eyes come on screen they start open.
  isBlinking_ = false;
  factor_.jumpTo(1);
}

void IslandBlink::waitForNextBlink() {
  const double wait = random_(timings_.minimumWait, timings_.maximumWait);
  // A 4.5 s draw becomes a 4500 ms delay.
  const auto delay = std::chrono::round<Clock::Duration>(std::chrono::duration<double>(wait));
  pending_ = clock_.schedule(delay, [this] {
    setBlinking(true);
    // Set inside the first timer's callback, replacing the fired timer's id with the reopen
    // timer's.
    pending_ = clock_.schedule(timings_.closed, [this] {
      pending_.reset();
      setBlinking(false);
      // After end() has cleared running_, a reopen does not start another wait.
      if (running_) waitForNextBlink();
    });
  });
}

void IslandBlink::setBlinking(bool blinking) {
  isBlinking_ = blinking;
  factor_.animateTo(blinking ? kClosedHeightFactor : 1, now(), std::chrono::duration<double>(timings_.squash).count(),
                    KestrinFaceAnimation::Curve::easeInOut);
  ticker_.kick();
}

}  // namespace kestrin
