/*
 * Paints the listening capsule and drives its waveform frames. setAudioPowerLevel starts a
 * LevelRamp from the level drawn at that moment. barsAt turns a clock time and the ramp into
 * DrawnBars in half device pixels. drawFrame compares them with shown_ and repaints only barsArea,
 * either through the pixel writer into strip_ or through update(). paintArea clears the area,
 * draws the cached glass pixmap, then the glow rings and bars from shown_. shown_ is dropped on
 * hide, so the first paint after showing recomputes it.
 */
#include "ui/overlay/KestrinListeningCapsuleView.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/style/KestrinDesignTokens.h"

namespace kestrin {

namespace {

// The glass: the island's raised black, translucent over the desktop where it is blended.
constexpr double kGlassAlpha = 0.78;
// The hairline round the glass.
constexpr double kRimAlpha = 0.14;
// The bars' glow: the overlay blue at 0.6 fading out over 6 points.
constexpr double kGlowAlpha = 0.6;
// Four rings 1.5 points apart, each at 0.6 / 4 = 0.15 alpha; near the bars, where all four stack,
// the coverage reaches about 1 - 0.85^4 ≈ 0.48.
constexpr double kGlowRadius = 6;
constexpr int kGlowRings = 4;

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}

// `top` painted over `bottom`, opaque.
QColor over(const QColor& top, double alpha, const QColor& bottom) {
  // Mixes each channel in proportion: white at 0.14 over a channel of 0 gives lround(255 * 0.14) =
  // 36.
  auto mix = [alpha](double a, double b) { return static_cast<int>(std::lround(a * alpha + b * (1 - alpha))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

}  // namespace

KestrinListeningCapsuleView::KestrinListeningCapsuleView(ClockHandle clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Progress is the fraction of kLevelSeconds elapsed: 0.04 s into a ramp from 0.2 to 0.6 gives 0.4.
// Times before start give from.
double KestrinListeningCapsuleView::LevelRamp::at(Clock::TimePoint when) const {
  const double progress = std::chrono::duration<double>(when - start).count() / kLevelSeconds;
  if (progress >= 1) return to;
  if (progress <= 0) return from;
  return from + (to - from) * progress;
}

void KestrinListeningCapsuleView::setAudioPowerLevel(double level) {
  level = std::clamp(level, 0.0, 1.0);
  const Clock::TimePoint t = now();
  // An unchanged target does not restart the ramp, so repeated equal levels let it run to its end.
  if (level == level_.to) return;
  // The new ramp starts where the bars are now, so a level that arrives mid-ramp causes no jump.
  level_ = LevelRamp{level_.at(t), level, t};
}

void KestrinListeningCapsuleView::setCapsuleOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

void KestrinListeningCapsuleView::setBlended(bool blended) {
  if (blended == blended_) return;
  blended_ = blended;
  update();
}

// A level at or below 0.008 leaves only the 3-point rest plus a ripple of 0 to 1.5. The scale n
// saturates at about level 0.359, so there the middle bar (profile 1.0) is 13 points plus ripple.
// The ripple's phase is offset 0.35 per bar and advances 3.6 per second.
double KestrinListeningCapsuleView::barHeight(int index, double t, double audioPowerLevel) {
  const double p = kListeningBarProfile.at(static_cast<std::size_t>(index));
  const double l = audioPowerLevel - 0.008;
  const double n = l <= 0 ? 0 : std::min(l * 2.85, 1.0);
  const double c = std::pow(n, 0.76);
  return 3 + 10 * c * p + 1.5 * (std::sin(0.35 * index + 3.6 * t) + 1) / 2;
}

KestrinListeningCapsuleView::DrawnBars KestrinListeningCapsuleView::drawnBars(double seconds, double audioPowerLevel,
                                                                              double pixelRatio) {
  DrawnBars bars{};
  for (int i = 0; i < kBarCount; ++i) {
    // Points times ratio times 2 gives half device pixels: 3 points at ratio 1 becomes 6.
    bars[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(barHeight(i, seconds, audioPowerLevel) * pixelRatio * 2));
  }
  return bars;
}

double KestrinListeningCapsuleView::timelineSeconds(Clock::TimePoint date) {
  // Measured from the clock's epoch, so the ripple's phase does not restart each time the capsule
  // is shown.
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

QPainterPath KestrinListeningCapsuleView::capsulePath(QSizeF size) {
  QPainterPath path;
  const double r = size.height() / 2;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), r, r);
  return path;
}

Clock::TimePoint KestrinListeningCapsuleView::now() const {
  // Without a clock, falls back to steady_clock; ramps and frames then read the same time source.
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

KestrinListeningCapsuleView::DrawnBars KestrinListeningCapsuleView::barsAt(Clock::TimePoint when) const {
  return drawnBars(timelineSeconds(when), level_.at(when), devicePixelRatioF());
}

QRect KestrinListeningCapsuleView::barsArea() const {
  // 5 bars of 2 plus 4 gaps of 2 gives 18 points.
  const double total = kBarCount * kBarWidth + (kBarCount - 1) * kBarSpacing;
  const int margin = static_cast<int>(std::ceil(kGlowRadius)) + 1;
  // For a 60-point-wide widget: the margin is 7, left = floor(21) - 7 = 14, and the width is 18 +
  // 14 + 1 = 33.
  const int left = static_cast<int>(std::floor((width() - total) / 2)) - margin;
  return QRect(left, 0, static_cast<int>(std::ceil(total)) + 2 * margin + 1, height());
}

void KestrinListeningCapsuleView::drawFrame() {
  if (!isVisible()) return;
  const DrawnBars bars = barsAt(now());
  // Identical half-pixel heights would change nothing on screen, so nothing is painted.
  if (shown_ && *shown_ == bars) return;
  // Only the bars and their glow move: the rest of the glass stays as it was drawn.
  shown_ = bars;
  const QRect area = barsArea();
  if (!writeStraight(area)) update(area);
}

bool KestrinListeningCapsuleView::barsDifferAt(Clock::TimePoint when) const {
  return !shown_ || barsAt(when) != *shown_;
}

void KestrinListeningCapsuleView::hideEvent(QHideEvent* event) {
  // Forgets the drawn bars, so the first paint after showing again computes fresh ones.
  shown_.reset();
  QWidget::hideEvent(event);
}

const QPixmap& KestrinListeningCapsuleView::background() {
  const double ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // The pixmap is rebuilt only when its pixel size, ratio or blended mode changes.
  if (background_.size() == pixels && background_.devicePixelRatio() == ratio && backgroundBlended_ == blended_) {
    return background_;
  }
  background_ = QPixmap(pixels);
  background_.setDevicePixelRatio(ratio);
  background_.fill(Qt::transparent);
  backgroundBlended_ = blended_;
  QPainter p(&background_);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor& glass = DS::Colors::islandRaised();
  // Without blending, alpha would not show, so the rim is premixed over the glass as an opaque
  // colour.
  const QColor rim = blended_ ? withAlpha(Qt::white, kRimAlpha) : over(Qt::white, kRimAlpha, glass);
  p.fillPath(capsulePath(size()), blended_ ? withAlpha(glass, kGlassAlpha) : glass);
  p.setPen(QPen(rim, 1));
  p.setBrush(Qt::NoBrush);
  // Offsetting a path one point smaller by half a point keeps the 1-point rim inside the widget,
  // on whole pixels.
  p.drawPath(capsulePath(QSizeF(width() - 1, height() - 1)).translated(0.5, 0.5));
  return background_;
}

void KestrinListeningCapsuleView::paintEvent(QPaintEvent* event) {
  ++frames_;
  QPainter p(this);
  paintArea(p, event->rect());
}

bool KestrinListeningCapsuleView::writeStraight(const QRect& area) {
  if (!pixelWriter_) return false;
  // Whole device pixels only: at a fractional ratio the strip would not meet its neighbours.
  const double ratio = devicePixelRatioF();
  // At a ratio such as 1.5, the strip falls back to a normal repaint.
  if (ratio != std::floor(ratio)) return false;
  const int r = static_cast<int>(ratio);
  // Example: area (14,0) in a widget at (10,5) in its window at ratio 2 gives window pixels
  // (48,10).
  const QRect pixels(mapTo(window(), area.topLeft()) * r, area.size() * r);
  if (strip_.size() != pixels.size() || strip_.devicePixelRatio() != ratio) {
    strip_ = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    strip_.setDevicePixelRatio(ratio);
  }
  strip_.fill(Qt::transparent);
  {
    QPainter p(&strip_);
    // Shifts painting so the area's top-left lands at the strip's origin.
    p.translate(-area.topLeft());
    paintArea(p, area);
  }
  if (!pixelWriter_(pixels, strip_)) return false;
  ++frames_;
  return true;
}

void KestrinListeningCapsuleView::paintArea(QPainter& p, const QRect& area) {
  // Source mode clears to transparent, so earlier, taller bars vanish rather than show through.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(area, Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Without a compositor there is no fading: the capsule shows whole until it is taken away.
  const double opacity = blended_ ? opacity_ : (opacity_ > 0 ? 1.0 : 0.0);
  if (opacity <= 0) return;
  p.setOpacity(opacity);
  p.drawPixmap(0, 0, background());

  const double ratio = devicePixelRatioF();
  // Later paints reuse shown_, so any repaint shows the same bars the last frame drew.
  if (!shown_) shown_ = barsAt(now());
  const double total = kBarCount * kBarWidth + (kBarCount - 1) * kBarSpacing;
  const double left = (width() - total) / 2;
  const double midY = height() / 2.0;
  const QColor& blue = DS::Colors::overlayCursorBlue();
  std::array<QRectF, kBarCount> bars;
  for (int i = 0; i < kBarCount; ++i) {
    // Half device pixels back to points: 12 at ratio 2 gives 3.
    const double h = (*shown_)[static_cast<std::size_t>(i)] / (2 * ratio);
    bars[static_cast<std::size_t>(i)] = QRectF(left + i * (kBarWidth + kBarSpacing), midY - h / 2, kBarWidth, h);
  }
  // The glow: nested rings round the row, strongest at the bars and gone 6 points out. Each ring
  // is one region round all bars, so overlaps are painted once; whole pixels keep it cheap.
  const QColor glow = withAlpha(blue, kGlowAlpha / kGlowRings);
  // Outermost ring first; rings grow by 6, 4.5, 3 and 1.5 points.
  for (int ring = kGlowRings; ring >= 1; --ring) {
    const double grow = kGlowRadius * ring / kGlowRings;
    QRegion region;
    for (const QRectF& bar : bars) {
      // Rounded off by a ring's step at each corner.
      const QRectF g = bar.adjusted(-grow, -grow, grow, grow);
      const double step = kGlowRadius / kGlowRings;
      // Two rectangles, each inset by one step on one axis, leave each corner notched instead of
      // square.
      region += g.adjusted(step, 0, -step, 0).toAlignedRect();
      region += g.adjusted(0, step, 0, -step).toAlignedRect();
    }
    // A region's rectangles do not overlap, so within a ring neighbouring bars' glow is painted
    // once.
    for (const QRect& r : region) p.fillRect(r, glow);
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  for (const QRectF& bar : bars) p.drawRoundedRect(bar, kCornerRadius, kCornerRadius);
}

}  // namespace kestrin
