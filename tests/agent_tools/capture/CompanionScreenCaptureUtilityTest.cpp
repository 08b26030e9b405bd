// The capture of the display under the pointer: which display, at what size, and what the two
// results carry, over a fake screen.

#include <gtest/gtest.h>

#include <png.h>

#include <QImage>
#include <random>
#include <tuple>

#include "agent_tools/capture/CompanionScreenCaptureUtility.h"
#include "fakes/platform/FakeScreenGrabber.h"
#include "platform/display/AreaDownscaler.h"
#include "platform/display/PngEncoder.h"
#include "platform/display/X11ScreenGrabber.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using Utility = CompanionScreenCaptureUtility;

// The two monitors of the headless test desktop; below the right one is a strip no monitor holds.
std::vector<DisplayMonitor> twoMonitors() {
  return {{QStringLiteral("left"), QRect(0, 0, 1920, 1080), true},
          {QStringLiteral("right"), QRect(1920, 0, 1280, 1024), false}};
}

// What libpng itself reads from png, as 8-bit RGBA rows; empty when it refuses the file.
QImage readWithLibpng(const QByteArray& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.constData(), static_cast<std::size_t>(png.size()))) return {};
  image.format = PNG_FORMAT_RGBA;
  QImage out(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGBA8888);
  if (!png_image_finish_read(&image, nullptr, out.bits(), static_cast<png_int_32>(out.bytesPerLine()), nullptr)) {
    png_image_free(&image);
    return {};
  }
  return out;
}

// Pixels every decoder must give back: a pattern, or noise that deflate cannot shrink (so the
// compressed bands outgrow their first buffers).
QImage testImage(QImage::Format format, QSize size, bool noise) {
  QImage image(size, format);
  std::mt19937 random(7);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const int alpha = image.hasAlphaChannel() ? (noise ? int(random() % 256) : 255 - x * 3 % 256) : 255;
      image.setPixelColor(x, y, noise ? QColor(int(random() % 256), int(random() % 256), int(random() % 256), alpha)
                                      : QColor(x * 7 % 256, y * 13 % 256, (x + y) * 29 % 256, alpha));
    }
  return image;
}

// The fast PNG writer gives back every pixel as it was, in the right channel order, with and
// without an alpha channel, at odd sizes, in one band or several (tall images are split across
// threads), to Qt's reader and to libpng's.
TEST(FastPng, DecodesToTheSamePixels) {
  struct Case {
    const char* name;
    QImage::Format format;
    QSize size;
    bool noise;
  };
  const std::vector<Case> cases{{"opaque", QImage::Format_RGB32, {37, 19}, false},
                                {"translucent", QImage::Format_ARGB32, {16, 9}, false},
                                {"premultiplied", QImage::Format_ARGB32_Premultiplied, {5, 3}, false},
                                {"one pixel", QImage::Format_RGB32, {1, 1}, false},
                                {"one translucent pixel", QImage::Format_ARGB32, {1, 1}, false},
                                {"24-bit rows", QImage::Format_RGB888, {13, 7}, false},
                                {"indexed", QImage::Format_Indexed8, {0, 0}, false},
                                {"opaque noise, several bands", QImage::Format_RGB32, {333, 301}, true},
                                {"translucent noise, several bands", QImage::Format_ARGB32, {129, 257}, true},
                                {"one column, several bands", QImage::Format_RGB32, {1, 400}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image = c.format == QImage::Format_Indexed8
                       ? testImage(QImage::Format_RGB32, {11, 6}, false).convertToFormat(QImage::Format_Indexed8)
                       : testImage(c.format, c.size, c.noise);
    const auto bytes = encodeFastPng(image);
    ASSERT_TRUE(bytes);
    const QImage back = QImage::fromData(*bytes, "PNG");
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(back.hasAlphaChannel(), image.hasAlphaChannel());
    const QImage::Format compare = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    EXPECT_EQ(back.convertToFormat(compare), image.convertToFormat(compare));
    const QImage libpng = readWithLibpng(*bytes);
    ASSERT_FALSE(libpng.isNull()) << "libpng refused the file";
    EXPECT_EQ(libpng, image.convertToFormat(QImage::Format_RGBA8888));
  }
  EXPECT_FALSE(encodeFastPng(QImage()));
}

// A realistic screen (applications' windows with text, from the headless desktop), shrunk as the
// screenshot tool shrinks it: the PNG holds exactly the shrunk pixels, and stays small: a quarter
// of the raw pixels at most (a stored, uncompressed stream would be the whole of them).
TEST(FastPng, RealisticScreenshotIsSmallAndExact) {
  const QImage screen = QImage(QString::fromLocal8Bit(qgetenv("KESTRIN_SOURCE_DIR")) +
                               QStringLiteral("/tests/fixtures/capture/desktop-1920x1080.png"))
                            .convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(screen.size(), QSize(1920, 1080));
  const QSize size = Utility::captureSize(screen.size(), 1568);
  ASSERT_TRUE(AreaDownscaler::handles(screen, size));
  QImage expected(size, QImage::Format_RGB888);
  AreaDownscaler scaler(screen, size);
  for (int y = 0; y < size.height(); ++y) scaler.rowRgb(y, expected.scanLine(y));

  const auto bytes = encodeFastPng(size, false, [&]() -> PngRowWriter {
    auto own = std::make_shared<AreaDownscaler>(screen, size);
    return [own](int y, uchar* out) { own->rowRgb(y, out); };
  });
  ASSERT_TRUE(bytes);
  // Rows made in bands on several threads join without a seam: the same pixels as made in turn.
  EXPECT_EQ(QImage::fromData(*bytes, "PNG").convertToFormat(QImage::Format_RGB888), expected);
  const qint64 raw = qint64{size.width()} * size.height() * 3;
  EXPECT_LE(bytes->size(), raw / 4) << bytes->size() << " bytes";
}

// The area-average shrink keeps a flat colour exactly, at any ratio, up to the last row and
// column, and stays within a step or two of Qt's smooth scaling on a real screen.
TEST(AreaDownscale, FlatStaysFlatAndMatchesSmoothScaling) {
  struct Case {
    QSize from;
    QSize to;
  } cases[] = {{{1920, 1080}, {1568, 882}}, {{1512, 982}, {1280, 831}}, {{1080, 1920}, {720, 1280}},
               {{3840, 2160}, {1568, 882}}, {{7, 5}, {3, 2}},           {{5, 5}, {1, 1}},
               {{9, 4}, {9, 4}},            {{1, 1}, {1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2 to %3x%4").arg(c.from.width()).arg(c.from.height()).arg(c.to.width()).arg(c.to.height()).toStdString());
    QImage flat(c.from, QImage::Format_RGB32);
    flat.fill(QColor(201, 37, 118));
    ASSERT_TRUE(AreaDownscaler::handles(flat, c.to));
    AreaDownscaler scaler(flat, c.to);
    std::vector<uchar> row(static_cast<std::size_t>(c.to.width()) * 3);
    for (int y = 0; y < c.to.height(); ++y) {
      scaler.rowRgb(y, row.data());
      for (int x = 0; x < c.to.width(); ++x)
        ASSERT_EQ(std::make_tuple(row[3 * x], row[3 * x + 1], row[3 * x + 2]), std::make_tuple(201, 37, 118))
            << x << "," << y;
    }
  }
  // Growing, or another pixel format, is left to Qt.
  EXPECT_FALSE(AreaDownscaler::handles(QImage(10, 10, QImage::Format_RGB32), QSize(11, 10)));
  EXPECT_FALSE(AreaDownscaler::handles(QImage(10, 10, QImage::Format_ARGB32), QSize(5, 5)));

  const QImage screen = QImage(QString::fromLocal8Bit(qgetenv("KESTRIN_SOURCE_DIR")) +
                               QStringLiteral("/tests/fixtures/capture/desktop-1920x1080.png"))
                            .convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(screen.isNull());
  for (const QSize to : {QSize(1568, 882), QSize(1280, 720), QSize(977, 301)}) {
    const QImage smooth = screen.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
    AreaDownscaler scaler(screen, to);
    std::vector<uchar> row(static_cast<std::size_t>(to.width()) * 3);
    qint64 total = 0;
    int worst = 0;
    for (int y = 0; y < to.height(); ++y) {
      scaler.rowRgb(y, row.data());
      const uchar* qt = smooth.constScanLine(y);
      for (std::size_t i = 0; i < row.size(); ++i) {
        const int d = std::abs(int(row[i]) - int(qt[i]));
        total += d;
        worst = std::max(worst, d);
      }
    }
    EXPECT_LT(double(total) / (double(to.width()) * to.height() * 3), 0.5) << to.width() << "x" << to.height();
    EXPECT_LE(worst, 4) << to.width() << "x" << to.height();
  }
}

TEST(CaptureSize, LongEdgeLimitedAspectKeptFractionDropped) {
  struct Case {
    QSize display;
    int limit;
    QSize expected;
  } cases[] = {
      {{1512, 982}, 1568, {1512, 982}},    // smaller than the limit: its own size
      {{1512, 982}, 1280, {1280, 831}},    // 831.32 rows, the fraction dropped
      {{1080, 1920}, 1280, {720, 1280}},   // portrait: the height takes the limit
      {{1440, 900}, 1568, {1440, 900}},
      {{1920, 1080}, 1568, {1568, 882}},
      {{1920, 1080}, 1280, {1280, 720}},
      {{1280, 1024}, 1280, {1280, 1024}},
      {{1000, 1000}, 800, {800, 800}},     // square counts as landscape
      {{1200, 1200}, 1568, {1200, 1200}},
      {{220, 200}, 1568, {220, 200}},      // 220 / 1.1 is 199.99999999999997 in floating point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utility::captureSize(c.display, c.limit), c.expected)
        << c.display.width() << "x" << c.display.height() << " limit " << c.limit;
  }
}

TEST(DisplayChoice, HalfOpenFramesFirstMatchElseFirstDisplay) {
  const auto displays = twoMonitors();
  struct Case {
    std::optional<QPoint> pointer;
    std::size_t index;
    bool holdsPointer;
  } cases[] = {
      {QPoint(2500, 500), 1, true},
      {QPoint(1920, 0), 1, true},      // the shared edge belongs to the display it starts
      {QPoint(1919, 1079), 0, true},
      {QPoint(0, 0), 0, true},
      {QPoint(2000, 1050), 0, false},  // the strip below the right monitor
      {QPoint(3200, 10), 0, false},    // right edge of the right monitor is outside it
      {QPoint(-1, 5), 0, false},
      {std::nullopt, 0, false},        // pointer on another X screen
  };
  for (const auto& c : cases) {
    const auto choice = Utility::chooseDisplay(displays, c.pointer);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->index, c.index) << (c.pointer ? c.pointer->x() : -9) << "," << (c.pointer ? c.pointer->y() : -9);
    EXPECT_EQ(choice->holdsPointer, c.holdsPointer);
  }
  EXPECT_FALSE(Utility::chooseDisplay({}, QPoint(0, 0)));
}

TEST(DisplayChoice, FrameContainsTopLeftEdgesOnly) {
  const QRectF frame(10, 20, 100, 50);
  EXPECT_TRUE(Utility::frameContains(frame, {10, 20}));
  EXPECT_TRUE(Utility::frameContains(frame, {109.5, 69.5}));
  EXPECT_FALSE(Utility::frameContains(frame, {110, 30}));
  EXPECT_FALSE(Utility::frameContains(frame, {50, 70}));
  EXPECT_FALSE(Utility::frameContains(frame, {9.99, 30}));
}

class CaptureFixture : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeScreenGrabber> grabber = std::make_shared<test::FakeScreenGrabber>();
  Utility utility{grabber};

  DesktopScreenCapturing::Capture png(int limit) { return test::runTask(utility.captureCursorScreenAsPNG(limit, {})); }
  CursorScreenCapturing::JpegCapture jpeg() { return test::runTask(utility.captureCursorScreenAsJPEG({})); }
};

// The share of pixels within tolerance of colour (JPEG blurs a little).
double shareOf(const QImage& image, QColor colour, int tolerance) {
  qint64 hits = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - colour.red()) <= tolerance && std::abs(p.green() - colour.green()) <= tolerance &&
          std::abs(p.blue() - colour.blue()) <= tolerance)
        ++hits;
    }
  return static_cast<double>(hits) / (image.width() * image.height());
}

TEST_F(CaptureFixture, PointerOnSecondDisplayCapturesIt) {
  grabber->layout.monitors = twoMonitors();
  grabber->layout.pointer = QPoint(2500, 500);

  const auto shot = png(1568);
  ASSERT_TRUE(shot.png) << shot.errorDescription.toStdString();
  const QImage image = QImage::fromData(*shot.png, "PNG");
  EXPECT_EQ(image.size(), QSize(1280, 1024));
  EXPECT_EQ(shareOf(image, test::FakeScreenGrabber::colourOf(1), 0), 1.0);
  ASSERT_EQ(grabber->grabbedAreas.size(), 1u);
  EXPECT_EQ(grabber->grabbedAreas[0], QRect(1920, 0, 1280, 1024));

  const auto result = jpeg();
  ASSERT_TRUE(result.capture) << result.errorDescription.toStdString();
  const auto& c = *result.capture;
  EXPECT_EQ(c.label, QStringLiteral("user's screen (cursor is here)"));
  EXPECT_TRUE(c.isCursorScreen);
  EXPECT_EQ(c.displayFrame, QRectF(1920, 0, 1280, 1024));
  EXPECT_EQ(c.displayWidthInPoints, 1280);
  EXPECT_EQ(c.displayHeightInPoints, 1024);
  EXPECT_EQ(c.screenshotWidthInPixels, 1280);
  EXPECT_EQ(c.screenshotHeightInPixels, 1024);
  const QImage decoded = QImage::fromData(c.imageData, "JPEG");
  EXPECT_EQ(decoded.size(), QSize(1280, 1024));
  EXPECT_GT(shareOf(decoded, test::FakeScreenGrabber::colourOf(1), 8), 0.99);
}

TEST_F(CaptureFixture, JpegIsScaledToTheLimitAndPngToItsOwn) {
  grabber->layout.monitors = {{QStringLiteral("laptop"), QRect(0, 0, 1512, 982), true}};
  grabber->layout.pointer = QPoint(10, 10);
  const auto shot = png(1568);
  ASSERT_TRUE(shot.png);
  EXPECT_EQ(QImage::fromData(*shot.png, "PNG").size(), QSize(1512, 982));
  const auto result = jpeg();
  ASSERT_TRUE(result.capture);
  EXPECT_EQ(result.capture->screenshotWidthInPixels, 1280);
  EXPECT_EQ(result.capture->screenshotHeightInPixels, 831);
  EXPECT_EQ(QImage::fromData(result.capture->imageData, "JPEG").size(), QSize(1280, 831));
  EXPECT_GT(shareOf(QImage::fromData(result.capture->imageData, "JPEG"), test::FakeScreenGrabber::colourOf(0), 8), 0.99);
}

TEST_F(CaptureFixture, PointerInAGapTakesTheFirstDisplayAndSaysSo) {
  grabber->layout.monitors = twoMonitors();
  grabber->layout.pointer = QPoint(2000, 1050);
  const auto result = jpeg();
  ASSERT_TRUE(result.capture);
  EXPECT_FALSE(result.capture->isCursorScreen);
  EXPECT_EQ(result.capture->label, QStringLiteral("user's screen (cursor is here)"));
  EXPECT_EQ(result.capture->displayFrame, QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(result.capture->screenshotWidthInPixels, 1280);
  EXPECT_EQ(result.capture->screenshotHeightInPixels, 720);
  EXPECT_EQ(grabber->grabbedAreas.back(), QRect(0, 0, 1920, 1080));
}

TEST_F(CaptureFixture, FailuresCarryTheirDescriptions) {
  // No display at all.
  grabber->layout.error = QStringLiteral("No X display is set (DISPLAY is empty).");
  grabber->layout.noDisplay = true;
  EXPECT_EQ(png(1568).errorDescription, QStringLiteral("No display available for capture"));
  EXPECT_EQ(jpeg().errorDescription, QStringLiteral("No display available for capture"));
  EXPECT_TRUE(grabber->grabbedAreas.empty());

  // A display whose layout read failed for another reason: that reason, unchanged.
  grabber->layout.noDisplay = false;
  grabber->layout.error = QStringLiteral("The X server did not answer in time.");
  EXPECT_EQ(png(1568).errorDescription, QStringLiteral("The X server did not answer in time."));

  // The grab fails: its text, unchanged.
  grabber->layout = {};
  grabber->layout.monitors = twoMonitors();
  grabber->layout.pointer = QPoint(5, 5);
  ScreenGrab refused;
  refused.error = QStringLiteral("The X server refused to read the screen (error 8).");
  grabber->failure = refused;
  EXPECT_EQ(png(1568).errorDescription, refused.error);
  EXPECT_EQ(jpeg().errorDescription, refused.error);

  // An image that cannot be encoded.
  ScreenGrab empty;
  empty.image = QImage();
  grabber->failure = empty;
  const auto shot = png(1568);
  EXPECT_FALSE(shot.png);
  EXPECT_EQ(shot.errorDescription, QStringLiteral("Failed to encode screen capture"));
  EXPECT_EQ(jpeg().errorDescription, QStringLiteral("Failed to encode screen capture"));
}

TEST_F(CaptureFixture, CancelledCaptureSaysSoAndIsNoEncodingFailure) {
  grabber->layout.monitors = twoMonitors();
  grabber->layout.pointer = QPoint(5, 5);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(test::runTask(utility.captureCursorScreenAsPNG(1568, stop.get_token())).errorDescription,
            QStringLiteral("The screen capture was cancelled."));
  const auto result = test::runTask(utility.captureCursorScreenAsJPEG(stop.get_token()));
  EXPECT_FALSE(result.capture);
  EXPECT_EQ(result.errorDescription, QStringLiteral("The screen capture was cancelled."));
}

// The real grabber without an X display to read: the capture says there is no display.
TEST(CaptureWithoutDisplay, NoDisplayAvailable) {
  const QByteArray saved = qgetenv("DISPLAY");
  for (const char* display : {"", ":987"}) {
    qputenv("DISPLAY", display);
    Utility utility(std::make_shared<X11ScreenGrabber>());
    EXPECT_EQ(test::runTask(utility.captureCursorScreenAsPNG(1568, {})).errorDescription,
              QStringLiteral("No display available for capture"))
        << display;
    EXPECT_EQ(test::runTask(utility.captureCursorScreenAsJPEG({})).errorDescription,
              QStringLiteral("No display available for capture"))
        << display;
  }
  qputenv("DISPLAY", saved);
}

}  // namespace
}  // namespace kestrin
