/*
 * Loads every SVG under the icon resource folder once into a map keyed by file name without
 * ".svg". Each icon is drawn by replacing "currentColor" in its source with the tint.
 * kestrinIconPixmap renders one fixed-size pixmap. kestrinIcon wraps the source in an icon engine
 * that re-renders at whatever size and mode Qt requests, dimming disabled icons.
 */
#include "ui/style/KestrinIcons.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

// Q_INIT_RESOURCE has to be called from outside any namespace, hence this wrapper at file scope.
static void initKestrinIconResources() { Q_INIT_RESOURCE(kestrin_ui_icons); }

namespace kestrin {

namespace {

const QString kIconFolder = QStringLiteral(":/kestrin/icons/");

// The SVG text of each icon, read once.
const QHash<QString, QByteArray>& iconSources() {
  // The map is filled on first use and never changes afterwards; a file that fails to open is
  // skipped rather than stored empty.
  static const QHash<QString, QByteArray> sources = [] {
    initKestrinIconResources();
    QHash<QString, QByteArray> map;
    const QStringList files = QDir(kIconFolder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
      QFile f(kIconFolder + file);
      if (!f.open(QIODevice::ReadOnly)) continue;
      // chopped(4) strips ".svg", so "chevron.up.svg" is stored under "chevron.up".
      map.insert(file.chopped(4), f.readAll());
    }
    return map;
  }();
  return sources;
}

void paintIcon(QPainter& painter, const QByteArray& source, const QColor& tint, const QRectF& target) {
  QByteArray svg = source;
  // HexRgb drops the alpha, so the tint's transparency is applied through painter opacity below
  // instead. An SVG that fails to parse draws nothing.
  svg.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return;
  painter.save();
  painter.setOpacity(painter.opacity() * tint.alphaF());
  renderer.render(&painter, target);
  painter.restore();
}

class TintedIconEngine final : public QIconEngine {
 public:
  TintedIconEngine(QByteArray source, QColor tint) : source_(std::move(source)), tint_(tint) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor tint = tint_;
    // Disabled icons keep their colour but drop to 40% of the tint's opacity.
    if (mode == QIcon::Disabled) tint.setAlphaF(tint.alphaF() * 0.4f);
    const int side = std::min(rect.width(), rect.height());
    // The icon is drawn into the largest centred square, so a 40×24 rect gets a 24×24 square
    // starting 8 pixels in.
    const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
    paintIcon(*painter, source_, tint, square);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }

  // Qt copies icons by cloning their engine, so the clone carries the same source and tint.
  QIconEngine* clone() const override { return new TintedIconEngine(source_, tint_); }

 private:
  QByteArray source_;
  QColor tint_;
};

}  // namespace

QStringList kestrinIconNames() {
  QStringList names = iconSources().keys();
  names.sort();
  return names;
}

bool hasKestrinIcon(const QString& name) { return iconSources().contains(name); }

QPixmap kestrinIconPixmap(const QString& name, const QColor& tint, int pixelSize, double devicePixelRatio) {
  const auto it = iconSources().constFind(name);
  if (it == iconSources().constEnd() || pixelSize <= 0) return {};
  const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // The pixmap is sized in device pixels, rounded up. For example, 16 at ratio 1.5 gives 24, and a
  // ratio of 0 or less counts as 1.
  const int side = std::max(1, static_cast<int>(std::ceil(pixelSize * ratio)));
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  {
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    paintIcon(painter, *it, tint, QRectF(0, 0, side, side));
  }
  // Setting the ratio back makes the 24-pixel pixmap lay out as 16 logical pixels.
  pm.setDevicePixelRatio(ratio);
  return pm;
}

QIcon kestrinIcon(const QString& name, const QColor& tint) {
  const auto it = iconSources().constFind(name);
  if (it == iconSources().constEnd()) return {};
  return QIcon(new TintedIconEngine(*it, tint));
}

}  // namespace kestrin
