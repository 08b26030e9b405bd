// Pictures of the seven faces, compared with the ones kept in golden/. Set
// KESTRIN_UPDATE_GOLDENS=1 to write them afresh (then look at them before committing).

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <algorithm>
#include <cstdlib>

#include "ui/face/KestrinFacePainter.h"
#include "ui/face/KestrinFaceStyle.h"

namespace kestrin {
namespace {

using E = KestrinFaceExpression;

// Four pixels a point: 216 x 104.
constexpr double kPixelsPerPoint = 4;
// Antialiasing may differ by a hair between builds; a real change moves far more.
constexpr int kChannelTolerance = 3;

QString goldenDir() {
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  return QString::fromLocal8Bit(source ? source : ".") + QStringLiteral("/tests/ui/face/golden");
}

bool updating() {
  const char* v = std::getenv("KESTRIN_UPDATE_GOLDENS");
  return v && *v && std::string(v) != "0";
}

// The face at rest: eyes open, looking left as a working face starts, mouth half open.
QImage render(E expression) {
  KestrinFacePainter::Frame f;
  f.expression = expression;
  f.openness = expression == E::listening ? 0.5 : 0;
  return KestrinFacePainter::renderOver(f, kPixelsPerPoint, KestrinFaceStyle::islandSurface())
      .convertToFormat(QImage::Format_ARGB32);
}

int largestDifference(const QImage& a, const QImage& b, int* differing) {
  int worst = 0;
  *differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      worst = std::max(worst, d);
      if (d > kChannelTolerance) ++*differing;
    }
  }
  return worst;
}

TEST(FaceGolden, EachExpressionLooksAsKept) {
  QDir().mkpath(goldenDir());
  for (E e : kAllFaceExpressions) {
    const QString name = faceExpressionName(e);
    const QString path = goldenDir() + QStringLiteral("/") + name + QStringLiteral(".png");
    const QImage actual = render(e);
    if (updating()) {
      ASSERT_TRUE(actual.save(path)) << path.toStdString();
      continue;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(golden.isNull()) << "no golden " << path.toStdString() << " (run with KESTRIN_UPDATE_GOLDENS=1)";
    ASSERT_EQ(golden.size(), actual.size()) << name.toStdString();
    int differing = 0;
    const int worst = largestDifference(actual, golden, &differing);
    EXPECT_EQ(differing, 0) << name.toStdString() << ": " << differing << " pixels differ, by up to " << worst;
  }
}

// How much of a region (in points) is drawn in a colour close to c.
int pixelsNear(const QImage& image, const QRectF& points, const QColor& c) {
  int n = 0;
  const QRect r(QPointF(points.topLeft() * kPixelsPerPoint).toPoint(), QPointF(points.bottomRight() * kPixelsPerPoint).toPoint());
  for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 && std::abs(p.blue() - c.blue()) < 40)
        ++n;
    }
  return n;
}

TEST(FaceGolden, TheTintAndTheQuestionMarkBelongToTheirExpressions) {
  // The hook of the "?" stands above and right of the right eye, about (47, 3.5) in the 54 x 26 box.
  const QRectF questionMark(45, 1, 5, 5);
  for (E e : kAllFaceExpressions) {
    const QImage image = render(e);
    const QColor tint = KestrinFacePainter::tint(e);
    const int markPixels = pixelsNear(image, questionMark, tint);
    if (e == E::questioning) {
      EXPECT_GT(markPixels, 40);
    } else {
      EXPECT_EQ(markPixels, 0) << faceExpressionName(e).toStdString();
    }
    // Every face is drawn in its tint, and only sad is red, only questioning orange.
    EXPECT_GT(pixelsNear(image, QRectF(0, 0, 54, 26), tint), 200) << faceExpressionName(e).toStdString();
    const bool red = pixelsNear(image, QRectF(0, 0, 54, 26), KestrinFaceStyle::sadTint()) > 0;
    const bool orange = pixelsNear(image, QRectF(0, 0, 54, 26), KestrinFaceStyle::questioningTint()) > 0;
    EXPECT_EQ(red, e == E::sad) << faceExpressionName(e).toStdString();
    EXPECT_EQ(orange, e == E::questioning) << faceExpressionName(e).toStdString();
  }
}

}  // namespace
}  // namespace kestrin
