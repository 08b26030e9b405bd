#include "agent_tools/orb/KestrinCursorOrbView.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

using P = KestrinCursorOrbPresentation;

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// The glow the core casts, seen on the rim around it: bright orange at the core, deeper outside.
const QColor kInnerGlow = rgb(1.0, 0.55, 0.14);
const QColor kOuterGlow = rgb(0.98, 0.42, 0.05);
const QColor kRingColor = rgb(1.0, 0.58, 0.18);

double ballRadius(const P::Frame& f) { return (P::kCoreDiameter / 2 + KestrinCursorOrbView::kRimPoints) * f.pulseScale * f.opacity; }
bool ringShown(const P::Frame& f) { return f.opacity > 0 && f.ringOpacity >= KestrinCursorOrbView::kRingCutoff; }
double ringRadius(const P::Frame& f) { return P::kCoreDiameter / 2 * f.ringScale; }

// Adds the pixel columns [from, to) of the circle of radius r at row offset y (points) from the centre.
void addSpan(std::vector<std::pair<int, int>>& spans, double centre, double r, double y, double ratio) {
  if (r <= 0 || std::abs(y) >= r) return;
  const double half = std::sqrt(r * r - y * y);
  const int from = static_cast<int>(std::lround((centre - half) * ratio));
  const int to = static_cast<int>(std::lround((centre + half) * ratio));
  if (to > from) spans.emplace_back(from, to);
}

}  // namespace

KestrinCursorOrbView::KestrinCursorOrbView(std::shared_ptr<KestrinCursorOrbModel> model, ClockHandle clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(clock), presentation_(model_->position(), model_->isVisible()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(kBoxPoints, kBoxPoints);
  model_->setObserver({
      .position = [this](QPointF p, std::optional<double> seconds) { presentation_.positionChanged(p, seconds, now()); tick(); },
      .visible = [this](bool visible) { presentation_.visibleChanged(visible, now()); tick(); },
      .pulseTrigger = [this](int trigger) { presentation_.pulseTriggerChanged(trigger, now()); tick(); },
  });
}

KestrinCursorOrbView::~KestrinCursorOrbView() {
  model_->setObserver({});
  if (tickTimer_) clock_.cancel(*tickTimer_);
}

KestrinCursorOrbPresentation::TimePoint KestrinCursorOrbView::now() const {
  if (const Clock* c = clock_.get()) return c->now();
  return std::chrono::steady_clock::now();
}

KestrinCursorOrbView::Frame KestrinCursorOrbView::currentFrame() const { return presentation_.frameAt(now()); }

// Shows the frame of this moment, and comes back for the next one while anything still moves.
void KestrinCursorOrbView::tick() {
  if (tickTimer_) clock_.cancel(*tickTimer_);
  tickTimer_.reset();
  if (frameListener_) frameListener_(currentFrame());
  update();
  if (presentation_.isAnimating(now())) tickTimer_ = clock_.schedule(kFrameInterval, [this] { tickTimer_.reset(); tick(); });
}

std::vector<QRect> KestrinCursorOrbView::shapeRectangles(const Frame& f, double ratio) {
  std::vector<QRect> out;
  const int pixels = static_cast<int>(std::lround(kBoxPoints * ratio));
  const double centre = kBoxPoints / 2.0;
  const double ball = ballRadius(f);
  const bool ring = ringShown(f);
  const double ringOuter = ringRadius(f) + kRingWidth / 2, ringInner = ringRadius(f) - kRingWidth / 2;
  std::vector<std::pair<int, int>> spans;
  for (int row = 0; row < pixels; ++row) {
    const double y = (row + 0.5) / ratio - centre;
    spans.clear();
    addSpan(spans, centre, ball, y, ratio);
    if (ring) {
      // The ring's row: the outer circle without the inner one, as up to two spans.
      std::vector<std::pair<int, int>> outer, inner;
      addSpan(outer, centre, ringOuter, y, ratio);
      addSpan(inner, centre, ringInner, y, ratio);
      if (!outer.empty() && inner.empty()) spans.push_back(outer.front());
      if (!outer.empty() && !inner.empty()) {
        spans.emplace_back(outer.front().first, inner.front().first);
        spans.emplace_back(inner.front().second, outer.front().second);
      }
    }
    std::sort(spans.begin(), spans.end());
    int from = -1, to = -1;
    for (const auto& [a, b] : spans) {
      const int left = std::max(a, 0), right = std::min(b, pixels);
      if (right <= left) continue;
      if (from >= 0 && left <= to) {
        to = std::max(to, right);
        continue;
      }
      if (from >= 0) out.emplace_back(from, row, to - from, 1);
      from = left;
      to = right;
    }
    if (from >= 0) out.emplace_back(from, row, to - from, 1);
  }
  return out;
}

void KestrinCursorOrbView::paintEvent(QPaintEvent*) {
  const Frame f = currentFrame();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Whatever the shape lets through at its edges reads as the glow's outer colour.
  painter.fillRect(rect(), kOuterGlow);
  if (f.opacity <= 0) return;
  const QPointF centre(kBoxPoints / 2.0, kBoxPoints / 2.0);

  if (ringShown(f)) {
    painter.setPen(QPen(kRingColor, kRingWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, ringRadius(f), ringRadius(f));
  }

  // The rim stands for the glows the core casts on what lies behind it.
  const double scale = f.pulseScale * f.opacity;
  const double rim = ballRadius(f);
  const double core = P::kCoreDiameter / 2 * scale;
  QRadialGradient glow(centre, rim);
  glow.setColorAt(0, kInnerGlow);
  glow.setColorAt(std::clamp(core / std::max(rim, 0.001), 0.0, 1.0), kInnerGlow);
  glow.setColorAt(1, kOuterGlow);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(centre, rim, rim);

  // The core: lit from the upper left, white-hot at its brightest point.
  const double diameter = 2 * core;
  const QPointF light(centre.x() - core + 0.34 * diameter, centre.y() - core + 0.28 * diameter);
  QRadialGradient body(light, core);
  body.setColorAt(0, rgb(1.0, 0.96, 0.82, 1));
  body.setColorAt(0.25, rgb(1.0, 0.73, 0.34, 0.95));
  body.setColorAt(0.55, rgb(1.0, 0.62, 0.24, 0.82));
  body.setColorAt(0.82, rgb(1.0, 0.37, 0.04, 0.34));
  body.setColorAt(1, rgb(1.0, 0.37, 0.04, 0));
  painter.setBrush(body);
  painter.drawEllipse(centre, core, core);
}

}  // namespace kestrin
