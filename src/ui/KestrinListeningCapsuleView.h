#pragma once
// The listening capsule: a dark glass capsule with a live five-bar waveform in the overlay's blue.
// Each bar rests at 3 points with a ripple travelling along the row, and grows with the
// microphone level (the middle bar most). Its owner asks for each frame (the overlay does so at
// most 36 times a second, on the same timer as its pointer questions); a new level is reached
// linearly over 0.08 s.
//
// Where a compositor blends the window the capsule is translucent and fades with its opacity;
// without one every pixel is drawn as painted, so the capsule is painted opaque and whole.

#include <QPainterPath>
#include <QPixmap>
#include <QWidget>
#include <array>

#include "support/ClockHandle.h"
#include "ui/style/KestrinAnimation.h"

namespace kestrin {

class KestrinListeningCapsuleView final : public QWidget {
 public:
  static constexpr int kBarCount = 5;
  static constexpr std::array<double, kBarCount> kListeningBarProfile{0.4, 0.7, 1.0, 0.7, 0.4};
  static constexpr double kBarWidth = 2;
  static constexpr double kBarSpacing = 2;
  static constexpr double kCornerRadius = 1.5;
  static constexpr double kLevelSeconds = 0.08;

  KestrinListeningCapsuleView(ClockHandle clock, KestrinAnimationDriver& animations, QWidget* parent = nullptr);

  // The microphone level, 0...1; the bars move to it linearly.
  void setAudioPowerLevel(double level);
  // The level the bars draw now (on its way to the last one given).
  double drawnLevel() const { return level_.value(); }
  // 0 hides the capsule, 1 shows it whole; in between only where a compositor blends it.
  void setCapsuleOpacity(double opacity);
  double capsuleOpacity() const { return opacity_; }
  // Whether the capsule is painted for a compositor (translucent) or without one (opaque).
  void setBlended(bool blended);
  bool blended() const { return blended_; }

  // The height in points of bar `index` (0...4) at `seconds` on the time line for a level.
  static double barHeight(int index, double seconds, double audioPowerLevel);
  // The time line's seconds at a moment: seconds since the clock's own epoch.
  static double timelineSeconds(Clock::TimePoint date);

  // The capsule's outline in a rectangle of the given size.
  static QPainterPath capsulePath(QSizeF size);

  // Redraws the bars as they stand at this moment.
  void drawFrame();
  // Frames painted so far.
  int framesDrawn() const { return frames_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Clock::TimePoint now() const;
  // The glass and its rim, painted once for a size, pixel ratio and kind of window.
  const QPixmap& background();

  ClockHandle clock_;
  KestrinAnimatedValue level_;
  double opacity_ = 1;
  bool blended_ = true;
  QPixmap background_;
  bool backgroundBlended_ = true;
  int frames_ = 0;
};

}  // namespace kestrin
