#include "ui/orb/KestrinCursorOrbView.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <vector>

#include "support/AlphaBlur.h"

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

// Blurs a premultiplied picture like a Gaussian of `sigma` pixels, one channel at a time.
void blurPremultiplied(QImage& image, double sigma) {
  const int w = image.width(), h = image.height();
  std::vector<unsigned char> plane(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int channel = 0; channel < 4; ++channel) {
    const int shift = 8 * channel;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < w; ++x) plane[static_cast<std::size_t>(y * w + x)] = static_cast<unsigned char>(row[x] >> shift);
    }
    blurAlphaPlane(plane.data(), w, h, w, sigma);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        row[x] = (row[x] & ~(0xffu << shift)) | (QRgb(plane[static_cast<std::size_t>(y * w + x)]) << shift);
      }
    }
  }
  // Rounding may leave a colour channel above its alpha, which a premultiplied pixel cannot hold.
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int a = qAlpha(row[x]);
      row[x] = qRgba(std::min(qRed(row[x]), a), std::min(qGreen(row[x]), a), std::min(qBlue(row[x]), a), a);
    }
  }
}

// A clear square picture of `points` for drawing at `ratio`, with the painter's origin at its centre.
QImage clearPicture(double points, double ratio) {
  const int pixels = static_cast<int>(std::ceil(points * ratio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(ratio);
  return image;
}

// What `source` casts as a glow: its coverage blurred by `radius`, in `color` (its alpha included).
QImage glowOf(const QImage& source, const QColor& color, double radius) {
  QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
  blurAlphaPlane(alpha.bits(), alpha.width(), alpha.height(), static_cast<int>(alpha.bytesPerLine()),
                 radius / 2 * source.devicePixelRatio());
  QImage glow(source.size(), QImage::Format_ARGB32_Premultiplied);
  const QRgb tint = color.rgba();
  for (int y = 0; y < glow.height(); ++y) {
    const uchar* in = alpha.constScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(glow.scanLine(y));
    for (int x = 0; x < glow.width(); ++x) {
      const int a = in[x] * qAlpha(tint) / 255;
      out[x] = qRgba(qRed(tint) * a / 255, qGreen(tint) * a / 255, qBlue(tint) * a / 255, a);
    }
  }
  glow.setDevicePixelRatio(source.devicePixelRatio());
  return glow;
}

// `over` drawn over `under`, both the same size.
QImage layered(QImage under, const QImage& over) {
  QPainter p(&under);
  p.drawImage(QPointF(0, 0), over);
  return under;
}

// The core's gradient: lit from the upper left, white-hot at its brightest point.
QRadialGradient coreGradient(QPointF centre, double radius) {
  const double diameter = 2 * radius;
  const QPointF light(centre.x() - radius + 0.34 * diameter, centre.y() - radius + 0.28 * diameter);
  QRadialGradient body(light, radius);
  body.setColorAt(0, rgb(1.0, 0.96, 0.82, 1));
  body.setColorAt(0.25, rgb(1.0, 0.73, 0.34, 0.95));
  body.setColorAt(0.55, rgb(1.0, 0.62, 0.24, 0.82));
  body.setColorAt(0.82, rgb(1.0, 0.37, 0.04, 0.34));
  body.setColorAt(1, rgb(1.0, 0.37, 0.04, 0));
  return body;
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

void KestrinCursorOrbView::setBlended(bool blended) {
  blended_ = blended;
  setAttribute(Qt::WA_OpaquePaintEvent, !blended);
  resize(boxPoints(), boxPoints());
  update();
}

void KestrinCursorOrbView::paintEvent(QPaintEvent*) {
  const Frame f = currentFrame();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (blended_) {
    paintBlended(painter, f);
  } else {
    paintShaped(painter, f);
  }
}

void KestrinCursorOrbView::paintBlended(QPainter& painter, const Frame& f) {
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (f.opacity <= 0) return;
  const double ratio = devicePixelRatioF();
  const double box = kBlendedBoxPoints;
  const QPointF centre(box / 2, box / 2);
  if (halo_.isNull() || halo_.devicePixelRatio() != ratio) {
    // The halo: a soft amber disc fading to nothing at its edge, blurred.
    halo_ = clearPicture(box, ratio);
    QPainter p(&halo_);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = P::kHaloDiameter / 2;
    QRadialGradient fill(centre, r);
    fill.setColorAt(0, rgb(1.0, 0.67, 0.29, 0.36));
    fill.setColorAt(0.5, rgb(1.0, 0.43, 0.04, 0.18));
    fill.setColorAt(1, rgb(1.0, 0.43, 0.04, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, r, r);
    p.end();
    blurPremultiplied(halo_, kHaloBlur / 2 * ratio);
  }
  if (core_.isNull() || core_.devicePixelRatio() != ratio) {
    // The core, under it the glow it casts, and under both the glow that core and glow cast.
    QImage core = clearPicture(box, ratio);
    {
      QPainter p(&core);
      p.setRenderHint(QPainter::Antialiasing);
      const double r = P::kCoreDiameter / 2;
      p.setPen(Qt::NoPen);
      p.setBrush(coreGradient(centre, r));
      p.drawEllipse(centre, r, r);
    }
    const QImage inner = layered(glowOf(core, rgb(1.0, 0.48, 0.1, 0.8), kInnerGlowRadius), core);
    core_ = layered(glowOf(inner, rgb(1.0, 0.3, 0.0, 0.36), kOuterGlowRadius), inner);
    core_.setDevicePixelRatio(ratio);
  }
  painter.setOpacity(f.opacity);
  painter.drawImage(QPointF(0, 0), halo_);

  if (f.ringOpacity > 0) {
    QImage ring = clearPicture(box, ratio);
    {
      QPainter p(&ring);
      p.setRenderHint(QPainter::Antialiasing);
      QColor colour = kRingColor;
      colour.setAlphaF(static_cast<float>(std::clamp(f.ringOpacity, 0.0, 1.0)));
      // The ring and its stroke scale together; the blur comes after the scale.
      p.translate(centre);
      p.scale(f.ringScale, f.ringScale);
      p.setPen(QPen(colour, kRingWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(0, 0), P::kCoreDiameter / 2, P::kCoreDiameter / 2);
    }
    blurPremultiplied(ring, kRingBlur / 2 * ratio);
    painter.drawImage(QPointF(0, 0), ring);
  }

  painter.translate(centre);
  painter.scale(f.pulseScale, f.pulseScale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QPointF(-box / 2, -box / 2), core_);
}

void KestrinCursorOrbView::paintShaped(QPainter& painter, const Frame& f) {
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

  painter.setBrush(coreGradient(centre, core));
  painter.drawEllipse(centre, core, core);
}

}  // namespace kestrin
