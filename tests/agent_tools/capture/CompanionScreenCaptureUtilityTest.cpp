// The capture of the display under the pointer: which display, at what size, and what the two
// results carry, over a fake screen.

#include <gtest/gtest.h>

#include <QImage>

#include "agent_tools/capture/CompanionScreenCaptureUtility.h"
#include "fakes/platform/FakeScreenGrabber.h"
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

// The fast PNG writer gives back every pixel as it was, in the right channel order, with and
// without an alpha channel, at odd sizes.
TEST(FastPng, DecodesToTheSamePixels) {
  struct Case {
    const char* name;
    QImage::Format format;
    QSize size;
  };
  const std::vector<Case> cases{{"opaque", QImage::Format_RGB32, {37, 19}},
                                {"translucent", QImage::Format_ARGB32, {16, 9}},
                                {"premultiplied", QImage::Format_ARGB32_Premultiplied, {5, 3}},
                                {"one pixel", QImage::Format_RGB32, {1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(c.size, c.format);
    for (int y = 0; y < c.size.height(); ++y)
      for (int x = 0; x < c.size.width(); ++x)
        image.setPixelColor(x, y, QColor(x * 7 % 256, y * 13 % 256, (x + y) * 29 % 256,
                                         image.hasAlphaChannel() ? 255 - x * 3 % 256 : 255));
    const auto bytes = encodeFastPng(image);
    ASSERT_TRUE(bytes);
    const QImage back = QImage::fromData(*bytes, "PNG");
    ASSERT_EQ(back.size(), c.size);
    EXPECT_EQ(back.hasAlphaChannel(), image.hasAlphaChannel());
    const QImage::Format compare = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    EXPECT_EQ(back.convertToFormat(compare), image.convertToFormat(compare));
  }
  EXPECT_FALSE(encodeFastPng(QImage()));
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
