/*
 * The factory gives every window it builds the same log and a reference to the clock, so the clock
 * must outlive the factory and all its windows. Building a window gives it the next number, counts
 * it as live, lists it and logs its frame. It then becomes its model's observer, so whatever the
 * model reports lands in the same log. Destruction undoes each of these steps. A new screen frame
 * is kept but not logged.
 */
#pragma once
// Orb windows without a display: each records what is done to it, and what its model is told,
// in one shared log with the clock's time in milliseconds ("12 w1 front", "80 w1 position 120,510
// glide 438", "w1" being the first window built).

#include <QString>
#include <QStringList>
#include <cmath>
#include <memory>

#include "support/Clock.h"
#include "ui/orb/KestrinCursorOrbWindowing.h"

namespace kestrin::test {

class FakeCursorOrbWindow;

struct FakeCursorOrbWindowLog {
  QStringList lines;
  // built only grows and supplies window numbers; live falls again as windows are destroyed, so a
  // test can tell how many remain.
  int built = 0;
  int live = 0;
  // The windows by number, while they exist.
  std::vector<FakeCursorOrbWindow*> windows;
};

class FakeCursorOrbWindow final : public KestrinCursorOrbWindowing {
 public:
  FakeCursorOrbWindow(std::shared_ptr<FakeCursorOrbWindowLog> log, const Clock& clock, const DesktopRect& frame,
                      std::shared_ptr<KestrinCursorOrbModel> model)
      : log_(std::move(log)), clock_(clock), name_(QStringLiteral("w%1").arg(++log_->built)), model_(std::move(model)) {
    ++log_->live;
    log_->windows.push_back(this);
    record(QStringLiteral("built %1,%2 %3x%4").arg(frame.x).arg(frame.y).arg(frame.width).arg(frame.height));
    model_->setObserver({
        .position = [this](QPointF p, std::optional<double> glide) {
          // Glide is in seconds and is logged as whole milliseconds, so a glide of 0.4379 appears
          // as "glide 438".
          record(QStringLiteral("position %1,%2").arg(p.x()).arg(p.y()) +
                 (glide ? QStringLiteral(" glide %1").arg(std::lround(*glide * 1000)) : QString()));
        },
        .visible = [this](bool v) { record(v ? QStringLiteral("visible") : QStringLiteral("invisible")); },
        .pulseTrigger = [this](int n) { record(QStringLiteral("pulse %1").arg(n)); },
    });
  }
  ~FakeCursorOrbWindow() override {
    // The observer is detached first, so the model no longer calls lambdas that capture this
    // window once it is gone.
    model_->setObserver({});
    --log_->live;
    std::erase(log_->windows, this);
    record(QStringLiteral("destroyed"));
  }

  void setScreenFrame(const DesktopRect& frame) override { frame_ = frame; }
  void orderFront() override {
    onScreen_ = true;
    record(QStringLiteral("front"));
  }
  void orderOut() override {
    onScreen_ = false;
    record(QStringLiteral("out"));
  }
  bool isOnScreen() const override { return onScreen_; }

  const QString& name() const { return name_; }
  const DesktopRect& frame() const { return frame_; }

  static KestrinCursorOrbWindowFactory factory(std::shared_ptr<FakeCursorOrbWindowLog> log, const Clock& clock) {
    // The clock is captured by reference while the log is shared, which keeps the log alive as
    // long as any factory copy or window holds it.
    return [log, &clock](const DesktopRect& frame, std::shared_ptr<KestrinCursorOrbModel> model) {
      return std::make_unique<FakeCursorOrbWindow>(log, clock, frame, std::move(model));
    };
  }

 private:
  void record(const QString& what) {
    // Milliseconds since the clock's epoch, so a clock at 12 ms logs "12 w1 front".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    log_->lines << QStringLiteral("%1 %2 %3").arg(ms).arg(name_, what);
  }

  std::shared_ptr<FakeCursorOrbWindowLog> log_;
  const Clock& clock_;
  QString name_;
  std::shared_ptr<KestrinCursorOrbModel> model_;
  DesktopRect frame_;
  bool onScreen_ = false;
};

}  // namespace kestrin::test
