#pragma once
// A slow fade laid over a widget while an approval waits: from the moment the widget comes on
// screen its opacity eases to 0.45 over 1.1 s and back, again and again (a 2.2 s cycle). It stops
// when the widget leaves the screen and starts afresh when it comes back.

#include <QObject>
#include <QPointer>
#include <optional>

#include "ui/face/KestrinFaceAnimation.h"
#include "ui/face/KestrinFrameTicker.h"

class QGraphicsOpacityEffect;
class QWidget;

namespace kestrin {

class IslandApprovalPulseModifier final : public QObject {
 public:
  using TimePoint = KestrinFaceAnimation::TimePoint;
  static constexpr double kPulsedOpacity = 0.45;

  // Applies the pulse to target (through an opacity effect the target then owns).
  IslandApprovalPulseModifier(QWidget* target, ClockHandle clock, Clock::Duration halfCycle = Clock::Duration{1100});
  ~IslandApprovalPulseModifier() override;

  // The opacity drawn at a moment: 1 before the pulse starts.
  double opacityAt(TimePoint date) const;
  bool isPulsing() const { return start_.has_value(); }
  const KestrinFrameTicker& ticker() const { return ticker_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TimePoint now() const;
  void begin();
  void end();

  QPointer<QWidget> target_;
  QPointer<QGraphicsOpacityEffect> effect_;
  ClockHandle clock_;
  double halfCycle_;
  std::optional<TimePoint> start_;
  KestrinFrameTicker ticker_;
};

}  // namespace kestrin
