#pragma once
// Five thin white bars in the island's tray. They follow the microphone level while the command
// shortcut is held, and breathe calmly (whatever the level) while the transcript is awaited. The
// heights are a function of the time alone, redrawn at most 36 times a second while shown.

#include <QWidget>
#include <array>

#include "ui/face/KestrinFaceAnimation.h"
#include "ui/face/KestrinFrameTicker.h"

namespace kestrin {

class IslandListeningBarsView final : public QWidget {
 public:
  using TimePoint = KestrinFaceAnimation::TimePoint;

  static constexpr int kBarCount = 5;
  // How much each bar moves: the middle one most, the outer ones least.
  static constexpr std::array<double, kBarCount> kListeningBarProfile{0.4, 0.7, 1.0, 0.7, 0.4};
  static constexpr double kBarWidth = 3;
  static constexpr double kBarSpacing = 3;
  static constexpr double kCornerRadius = 1.5;
  // The level given for the calm shimmer, which ignores it.
  static constexpr double kCalmLevel = 0.08;
  // 1/36 s, rounded up to the clock's milliseconds: at most 36 redraws a second.
  static constexpr Clock::Duration kFrameInterval{28};

  IslandListeningBarsView(ClockHandle clock, double audioPowerLevel, bool calmShimmer = false,
                          QWidget* parent = nullptr);

  void setAudioPowerLevel(double level);
  double audioPowerLevel() const { return level_; }
  bool calmShimmer() const { return calmShimmer_; }

  // The height in points of bar `index` (0...4) at `seconds` on the time line.
  static double barHeight(int index, double seconds, double audioPowerLevel, bool calmShimmer);
  // The same for this view's level and shimmer at a moment of its clock.
  double barHeight(int index, TimePoint date) const;
  // The time line's seconds at a moment: seconds since the clock's own epoch.
  static double timelineSeconds(TimePoint date);

  const KestrinFrameTicker& ticker() const { return ticker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TimePoint now() const;

  ClockHandle clock_;
  double level_;
  bool calmShimmer_;
  KestrinFrameTicker ticker_;
};

}  // namespace kestrin
