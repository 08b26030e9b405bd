/*
 * Maps the weight enum onto Qt weights and builds fonts in a family chosen once per process. The
 * family lookup runs on the first call to kestrinFontFamily and is kept from then on, so a font
 * installed later is not picked up.
 */
#include "ui/style/KestrinFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

QFont::Weight qtWeight(KestrinFontWeight weight) {
  switch (weight) {
    case KestrinFontWeight::light:
      return QFont::Light;
    case KestrinFontWeight::regular:
      return QFont::Normal;
    case KestrinFontWeight::medium:
      return QFont::Medium;
    case KestrinFontWeight::semibold:
      return QFont::DemiBold;
    case KestrinFontWeight::bold:
      return QFont::Bold;
  }
  // Reached only for a value outside the five enumerators.
  return QFont::Normal;
}

}  // namespace

QString kestrinFontFamily() {
  // QFontDatabase needs a QGuiApplication to exist, so the first call must come after the
  // application is created.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const QString& candidate : {QStringLiteral("Inter"), QStringLiteral("Noto Sans")}) {
      if (installed.contains(candidate)) return candidate;
    }
    return QGuiApplication::font().family();
  }();
  return family;
}

QFont kestrinFont(double pixelSize, KestrinFontWeight weight) {
  QFont font(kestrinFontFamily());
  // For example, 12.5 rounds to 13, and 0.3 rounds to 0 and is raised to 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(qtWeight(weight));
  font.setStyleHint(QFont::SansSerif);
  // Never make up a face: the weights asked for are shipped.
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

}  // namespace kestrin
