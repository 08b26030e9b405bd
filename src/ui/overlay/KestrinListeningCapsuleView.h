#pragma once
// The listening capsule: a dark glass capsule with a live five-bar waveform in the overlay's blue.
// Each bar rests at 3 points with a ripple travelling along the row, and grows with the
// microphone level (the middle bar most); a new level is reached linearly over 0.08 s. Its owner
// asks for each frame (the overlay at most 36 times a second, and only when the drawn bars will
// have changed).
//
// The bars are drawn with their heights rounded to half a device pixel, so a frame that would
// move no bar by that much changes nothing on the screen and is not drawn. The glass and its rim
// are painted once into a pixmap; a frame repaints only the strip round the bars.
//
// Where a compositor blends the window the capsule is translucent and fades with its opacity;
// without one every pixel is drawn as painted, so the capsule is painted opaque and whole.

#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "support/ClockHandle.h"

namespace kestrin {

class KestrinListeningCapsuleView final : public QWidget {
 public:
  static constexpr int kBarCount = 5;
  static constexpr std::array<double, kBarCount> kListeningBarProfile{0.4, 0.7, 1.0, 0.7, 0.4};
  static constexpr double kBarWidth = 2;
  static constexpr double kBarSpacing = 2;
  static constexpr double kCornerRadius = 1.5;
  static constexpr double kLevelSeconds = 0.08;

  // The bars as drawn: each height in half device pixels.
  using DrawnBars = std::array<int, kBarCount>;

  // The level the bars follow: from one level to the next, linearly over kLevelSeconds.
  struct LevelRamp {
    double from = 0;
    double to = 0;
    Clock::TimePoint start{};
    double at(Clock::TimePoint when) const;
  };

  explicit KestrinListeningCapsuleView(ClockHandle clock, QWidget* parent = nullptr);

  // The microphone level, 0...1; the bars move to it linearly.
  void setAudioPowerLevel(double level);
  // The level the bars draw now (on its way to the last one given).
  double drawnLevel() const { return level_.at(now()); }
  // 0 hides the capsule, 1 shows it whole; in between only where a compositor blends it.
  void setCapsuleOpacity(double opacity);
  double capsuleOpacity() const { return opacity_; }
  // Whether the capsule is painted for a compositor (translucent) or without one (opaque).
  void setBlended(bool blended);
  bool blended() const { return blended_; }

  // The height in points of bar `index` (0...4) at `seconds` on the time line for a level.
  static double barHeight(int index, double seconds, double audioPowerLevel);
  // The five heights at `seconds` for a level, rounded to half a device pixel.
  static DrawnBars drawnBars(double seconds, double audioPowerLevel, double pixelRatio);
  // The time line's seconds at a moment: seconds since the clock's own epoch.
  static double timelineSeconds(Clock::TimePoint date);

  // The capsule's outline in a rectangle of the given size.
  static QPainterPath capsulePath(QSizeF size);

  // Takes a frame's pixels straight to the window: the area in the window's device pixels and the
  // pixels (premultiplied ARGB); false when it cannot, and the frame is then repainted as usual.
  using PixelWriter = std::function<bool(const QRect& windowPixels, const QImage& pixels)>;
  // Frames then skip the window's repaint (and its wait for the display server): the strip round
  // the bars is painted into an image of its own and written through it. Whatever repaints the
  // capsule later paints the same bars.
  void setPixelWriter(PixelWriter writer) { pixelWriter_ = std::move(writer); }

  // Redraws the bars as they stand at this moment, when that differs from what shows.
  void drawFrame();
  // Whether the bars drawn at `when` would differ from those that show now.
  bool barsDifferAt(Clock::TimePoint when) const;
  // Frames painted so far (each paint of the window counts, a full one included).
  int framesDrawn() const { return frames_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Clock::TimePoint now() const;
  DrawnBars barsAt(Clock::TimePoint when) const;
  // The strip round the bars and their glow, in the widget's coordinates.
  QRect barsArea() const;
  // The glass and its rim, painted once for a size, pixel ratio and kind of window.
  const QPixmap& background();
  // Paints what shows of the capsule within `area` (the widget's coordinates) onto p.
  void paintArea(QPainter& p, const QRect& area);
  // Paints `area` into strip_ and writes it through the pixel writer; false when it cannot.
  bool writeStraight(const QRect& area);

  ClockHandle clock_;
  LevelRamp level_;
  double opacity_ = 1;
  bool blended_ = true;
  QPixmap background_;
  bool backgroundBlended_ = true;
  // What shows: nothing until the first paint after the capsule was shown.
  std::optional<DrawnBars> shown_;
  PixelWriter pixelWriter_;
  QImage strip_;
  int frames_ = 0;
};

}  // namespace kestrin
