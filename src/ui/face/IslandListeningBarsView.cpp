/*
 * Paints five rounded bars whose heights come from the clock's time and the stored level; nothing
 * is kept between frames. The ticker calls update() every frame interval while the widget is
 * visible. showEvent starts it and hideEvent stops it.
 */
#include "ui/face/IslandListeningBarsView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/face/KestrinFaceStyle.h"

namespace kestrin {

IslandListeningBarsView::IslandListeningBarsView(ClockHandle clock, double audioPowerLevel, bool calmShimmer,
                                                 QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      level_(audioPowerLevel),
      calmShimmer_(calmShimmer),
      ticker_(clock, [this] { return isVisible(); }, [this] { update(); }, kFrameInterval) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void IslandListeningBarsView::setAudioPowerLevel(double level) {
  if (level == level_) return;
  level_ = level;
  // The running frames pick the new level up; nothing else to wake.
}

// The calm shimmer ignores the level: a bar ranges from 4 to 4 + 6p, so the middle bar goes from 4
// to 10. Otherwise a level at or below 0.008 gives weight 0, and the weight reaches 1 near 0.359.
// At level 0.2, x is 0.192, the weight 0.547 and e 0.632, so the middle bar is 3 + 7.59 plus a 0
// to 1.5 wobble. The phase of 0.35 per index keeps the bars out of step.
double IslandListeningBarsView::barHeight(int index, double t, double audioPowerLevel, bool calmShimmer) {
  const double p = kListeningBarProfile.at(static_cast<std::size_t>(index));
  const double phase = 0.35 * index;
  if (calmShimmer) return 4 + 3 * p * (1 + std::sin(phase + 2.1 * t));
  const double x = audioPowerLevel - 0.008;
  const double weight = x <= 0 ? 0 : std::min(2.85 * x, 1.0);
  const double e = std::pow(weight, 0.76);
  return 3 + 12 * e * p + 0.75 * (1 + std::sin(phase + 3.6 * t));
}

double IslandListeningBarsView::timelineSeconds(TimePoint date) {
  // Seconds since the clock's epoch, so views on the same clock draw the same heights at the same
  // moment.
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

double IslandListeningBarsView::barHeight(int index, TimePoint date) const {
  return barHeight(index, timelineSeconds(date), level_, calmShimmer_);
}

IslandListeningBarsView::TimePoint IslandListeningBarsView::now() const {
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

QSize IslandListeningBarsView::sizeHint() const {
  return QSize(static_cast<int>(kBarCount * kBarWidth + (kBarCount - 1) * kBarSpacing), 24);
}

void IslandListeningBarsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ticker_.kick();
}

void IslandListeningBarsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ticker_.stop();
}

void IslandListeningBarsView::paintEvent(QPaintEvent*) {
  const TimePoint date = now();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(KestrinFaceStyle::indicatorWhite(calmShimmer_ ? 0.7 : 0.92));
  const double total = kBarCount * kBarWidth + (kBarCount - 1) * kBarSpacing;
  // Centred: 5 bars of 3 with 4 gaps of 3 span 27, so in a 37-wide view the first bar starts at 5.
  const double left = (width() - total) / 2;
  const double midY = height() / 2.0;
  for (int i = 0; i < kBarCount; ++i) {
    const double h = barHeight(i, date);
    const QRectF bar(left + i * (kBarWidth + kBarSpacing), midY - h / 2, kBarWidth, h);
    p.drawRoundedRect(bar, kCornerRadius, kCornerRadius);
  }
}

}  // namespace kestrin
