/*
 * Paints a rounded capsule with a row of blue bars whose heights follow an animated microphone
 * level and a ripple driven by clock time. The setters only store state and repaint:
 * setAudioPowerLevel feeds level_, which moves linearly, while opacity and blending repaint only
 * when they change. A ticker asks for repaints at the frame interval while the widget is visible;
 * showing kicks it and hiding stops it. Each paint clears the widget, draws glass and rim, then
 * works out every bar from barHeight and draws a glow beneath the bars.
 */
#include "ui/KestrinListeningCapsuleView.h"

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
constexpr double kGlowRadius = 6;
constexpr int kGlowRings = 4;

// Clamps first, so an alpha outside 0...1 never reaches setAlphaF.
QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}

// `top` painted over `bottom`, opaque.
QColor over(const QColor& top, double alpha, const QColor& bottom) {
  // Mixes each channel and rounds it: white (255) at 0.14 over a channel of 20 gives 255*0.14 +
  // 20*0.86 = 52.9, so 53.
  auto mix = [alpha](double a, double b) { return static_cast<int>(std::lround(a * alpha + b * (1 - alpha))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

}  // namespace

// The ticker's repaint callbacks run only while isVisible() is true.
KestrinListeningCapsuleView::KestrinListeningCapsuleView(ClockHandle clock, KestrinAnimationDriver& animations,
                                                         QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      level_(animations, 0),
      ticker_(clock, [this] { return isVisible(); }, [this] { update(); }, kFrameInterval) {
  // The pixels outside the capsule stay transparent, and the mouse passes through to whatever lies
  // below.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KestrinListeningCapsuleView::setAudioPowerLevel(double level) {
  level_.animateTo(std::clamp(level, 0.0, 1.0), KestrinAnimations::linear(kLevelSeconds));
}

void KestrinListeningCapsuleView::setCapsuleOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  // An exact match skips the repaint, so repeating the same opacity costs nothing.
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

void KestrinListeningCapsuleView::setBlended(bool blended) {
  if (blended == blended_) return;
  blended_ = blended;
  update();
}

// The level minus 0.008 is scaled by 2.85 and capped at 1, so it saturates at about 0.359. At
// level 0.36 the middle bar (profile 1) is 3 + 10 = 13 points tall before the ripple, and the
// outer bars (0.4) are 7. At 0.008 or below every bar is 3 points plus a ripple of 0...1.5, with a
// phase that shifts 0.35 rad per bar and advances 3.6 rad a second.
double KestrinListeningCapsuleView::barHeight(int index, double t, double audioPowerLevel) {
  const double p = kListeningBarProfile.at(static_cast<std::size_t>(index));
  const double l = audioPowerLevel - 0.008;
  const double n = l <= 0 ? 0 : std::min(l * 2.85, 1.0);
  const double c = std::pow(n, 0.76);
  return 3 + 10 * c * p + 1.5 * (std::sin(0.35 * index + 3.6 * t) + 1) / 2;
}

double KestrinListeningCapsuleView::timelineSeconds(Clock::TimePoint date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

QPainterPath KestrinListeningCapsuleView::capsulePath(QSizeF size) {
  QPainterPath path;
  // A corner radius of half the height turns the short sides into semicircles.
  const double r = size.height() / 2;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), r, r);
  return path;
}

Clock::TimePoint KestrinListeningCapsuleView::now() const {
  // With an empty handle the steady clock stands in.
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

void KestrinListeningCapsuleView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ticker_.kick();
}

void KestrinListeningCapsuleView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ticker_.stop();
}

void KestrinListeningCapsuleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Source mode overwrites whatever the last frame left with transparency; SourceOver then blends
  // the new paint on top of it.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Without a compositor there is no fading: the capsule shows whole until it is taken away.
  const double opacity = blended_ ? opacity_ : (opacity_ > 0 ? 1.0 : 0.0);
  if (opacity <= 0) return;
  p.setOpacity(opacity);
  p.setRenderHint(QPainter::Antialiasing);

  const QPainterPath capsule = capsulePath(size());
  const QColor& glass = DS::Colors::islandRaised();
  // Without a compositor the rim is white blended into the glass in advance, so every pixel stays
  // opaque.
  const QColor rim = blended_ ? withAlpha(Qt::white, kRimAlpha) : over(Qt::white, kRimAlpha, glass);
  p.fillPath(capsule, blended_ ? withAlpha(glass, kGlassAlpha) : glass);
  p.setPen(QPen(rim, 1));
  p.setBrush(Qt::NoBrush);
  // The outline shrinks by one and moves half a pixel, so the 1-pixel pen falls on whole pixels
  // inside the widget.
  p.drawPath(capsulePath(QSizeF(width() - 1, height() - 1)).translated(0.5, 0.5));

  const double t = timelineSeconds(now());
  const double level = level_.value();
  // Five bars of 2 with four gaps of 2 make 18 points, so a 60-wide capsule starts its row at 21.
  const double total = kBarCount * kBarWidth + (kBarCount - 1) * kBarSpacing;
  const double left = (width() - total) / 2;
  const double midY = height() / 2.0;
  const QColor& blue = DS::Colors::overlayCursorBlue();
  std::array<QRectF, kBarCount> bars;
  for (int i = 0; i < kBarCount; ++i) {
    const double h = barHeight(i, t, level);
    bars[static_cast<std::size_t>(i)] = QRectF(left + i * (kBarWidth + kBarSpacing), midY - h / 2, kBarWidth, h);
  }
  p.setPen(Qt::NoPen);
  // The glow: nested rings round the row (each ring one outline round all bars, so overlaps
  // are painted once), strongest at the bars and gone 6 points out.
  p.setBrush(withAlpha(blue, kGlowAlpha / kGlowRings));
  for (int ring = kGlowRings; ring >= 1; --ring) {
    const double grow = kGlowRadius * ring / kGlowRings;
    QPainterPath glow;
    // Winding fill merges overlapping bar outlines into one area, instead of punching holes where
    // they cross.
    glow.setFillRule(Qt::WindingFill);
    for (const QRectF& bar : bars) glow.addRoundedRect(bar.adjusted(-grow, -grow, grow, grow), kCornerRadius + grow, kCornerRadius + grow);
    p.drawPath(glow);
  }
  p.setBrush(blue);
  for (const QRectF& bar : bars) p.drawRoundedRect(bar, kCornerRadius, kCornerRadius);
}

}  // namespace kestrin
