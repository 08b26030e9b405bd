// The capture of the display under the pointer on the real X server of the headless session (two
// monitors: left 1920x1080+0+0, right 1280x1024+1920+0): the monitor under the pointer is the one
// captured, and this process's own windows never appear in it, whether the window manager frames
// them or not, while another program's window over them stays.
//
// The binary is also its own fixture program: with --solid-window COLOUR X Y W H it shows one
// unmanaged window of that colour and prints "ready"; a last argument "below" puts it under every
// other window.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "support/FixtureApp.h"
#include "agent_tools/capture/CompanionScreenCaptureUtility.h"
#include "platform/display/X11OverlayWindow.h"
#include "platform/display/X11ScreenGrabber.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::runUntil;

const QRect kLeft(0, 0, 1920, 1080);
const QRect kRight(1920, 0, 1280, 1024);

// Pixels read straight from the root window, with nothing hidden: what is on the screen now.
class RawScreen {
 public:
  RawScreen() {
    c_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~RawScreen() { xcb_disconnect(c_); }
  QColor pixel(QPoint p) {
    auto* reply = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(p.x()), static_cast<int16_t>(p.y()), 1, 1, ~0u),
        nullptr);
    if (!reply) return QColor();
    uint32_t v = 0;
    std::memcpy(&v, xcb_get_image_data(reply), 4);
    std::free(reply);
    return QColor::fromRgb(v & 0xffffff);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Counts the pixels of image (at screen offset origin, scale 1) near colour, outside skip.
qint64 countNear(const QImage& image, QColor colour, int tolerance, QRect skip = {}) {
  qint64 n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!skip.contains(x, y) && near(image.pixelColor(x, y), colour, tolerance)) ++n;
  return n;
}

std::unique_ptr<test::FixtureApp> solidWindow(const char* colour, QRect r, bool below = false) {
  return std::make_unique<test::FixtureApp>(
      QCoreApplication::applicationFilePath(),
      QStringList{QStringLiteral("--solid-window"), QString::fromLatin1(colour), QString::number(r.x()),
                  QString::number(r.y()), QString::number(r.width()), QString::number(r.height()),
                  below ? QStringLiteral("below") : QStringLiteral("above")});
}

// Saves image in the session's folder (kept with KESTRIN_KEEP_ENV_DIR=1) for a person to look at.
void keepForLooking(const QImage& image, const char* name) {
  const QString folder = qEnvironmentVariable("KESTRIN_ENV_DIR");
  if (!folder.isEmpty()) image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

void movePointer(QPoint p) {
  QCursor::setPos(p);
  runUntil([&] { return QCursor::pos() == p; }, std::chrono::seconds(5));
}

class ScreenCaptureDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The right monitor is filled by another program's green window.
    background = solidWindow("#00c000", kRight, true);
    ASSERT_TRUE(background->waitForLine(QStringLiteral("ready")));
    ASSERT_TRUE(runUntil([&] { return near(raw.pixel(kRight.center()), QColor(0, 0xc0, 0), 0); }));
  }

  // Two windows of this process on the right monitor: one the window manager frames (red) and
  // one it does not (blue, like the orb); then another program's yellow window over the red one.
  void showOwnWindows() {
    managed.setWindowTitle(QStringLiteral("Kestrin test window"));
    managed.setStyleSheet(QStringLiteral("background: #ff0000"));
    managed.setGeometry(2200, 200, 400, 300);
    managed.show();
    unmanaged.setStyleSheet(QStringLiteral("background: #0000ff"));
    unmanaged.setGeometry(2900, 700, 200, 200);
    unmanaged.show();
    ASSERT_TRUE(runUntil([&] {
      return near(raw.pixel(managed.mapToGlobal(managed.rect().center())), Qt::red, 0) &&
             near(raw.pixel(QPoint(3000, 800)), Qt::blue, 0);
    })) << "the own windows never showed on top";
    const QPoint redCentre = managed.mapToGlobal(managed.rect().center());
    overRed = QRect(redCentre.x() - 60, redCentre.y() - 40, 120, 80);
    foreign = solidWindow("#ffff00", overRed);
    ASSERT_TRUE(foreign->waitForLine(QStringLiteral("ready")));
    ASSERT_TRUE(runUntil([&] { return near(raw.pixel(redCentre), Qt::yellow, 0); }));
  }

  bool ownWindowsShowing() {
    return near(raw.pixel(QPoint(3000, 800)), Qt::blue, 0) && near(raw.pixel(managed.mapToGlobal(QPoint(5, 5))), Qt::red, 0);
  }

  RawScreen raw;
  std::unique_ptr<test::FixtureApp> background;
  std::unique_ptr<test::FixtureApp> foreign;
  QWidget managed;
  QWidget unmanaged{nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint};
  QRect overRed;
  std::shared_ptr<X11ScreenGrabber> grabber = std::make_shared<X11ScreenGrabber>();
  CompanionScreenCaptureUtility utility{grabber};
};

TEST_F(ScreenCaptureDesktop, OwnWindowsAreLeftOutOfTheMonitorUnderThePointer) {
  showOwnWindows();
  const QRect over = overRed;
  movePointer(QPoint(2600, 600));
  const auto shot = test::runTask(utility.captureCursorScreenAsPNG(1568, {}));
  ASSERT_TRUE(shot.png) << shot.errorDescription.toStdString();
  const QImage image = QImage::fromData(*shot.png, "PNG").convertToFormat(QImage::Format_RGB32);
  keepForLooking(image, "capture-right.png");
  ASSERT_EQ(image.size(), kRight.size());
  const QRect yellowInImage = over.translated(-kRight.topLeft());
  // Everything is the green window, but the yellow window that stands over the red one.
  EXPECT_EQ(countNear(image, Qt::yellow, 0), qint64(over.width()) * over.height());
  EXPECT_EQ(countNear(image, QColor(0, 0xc0, 0), 0, yellowInImage),
            qint64(image.width()) * image.height() - qint64(over.width()) * over.height());

  // Both own windows are back on the screen afterwards.
  EXPECT_TRUE(runUntil([&] { return ownWindowsShowing(); })) << "an own window stayed hidden";

  const auto result = test::runTask(utility.captureCursorScreenAsJPEG({}));
  ASSERT_TRUE(result.capture) << result.errorDescription.toStdString();
  const auto& c = *result.capture;
  EXPECT_TRUE(c.isCursorScreen);
  EXPECT_EQ(c.displayFrame, QRectF(kRight));
  EXPECT_EQ(c.displayWidthInPoints, 1280);
  EXPECT_EQ(c.displayHeightInPoints, 1024);
  EXPECT_EQ(c.screenshotWidthInPixels, 1280);
  EXPECT_EQ(c.screenshotHeightInPixels, 1024);
  const QImage jpeg = QImage::fromData(c.imageData, "JPEG");
  ASSERT_EQ(jpeg.size(), QSize(1280, 1024));
  EXPECT_EQ(countNear(jpeg, Qt::red, 60), 0);
  EXPECT_EQ(countNear(jpeg, Qt::blue, 60), 0);
  EXPECT_GT(countNear(jpeg, QColor(0, 0xc0, 0), 12), qint64(jpeg.width()) * jpeg.height() * 95 / 100);
  EXPECT_TRUE(runUntil([&] { return near(raw.pixel(QPoint(3000, 800)), Qt::blue, 0); }));
}

TEST_F(ScreenCaptureDesktop, WhatNothingRepaintsIsBlackedOut) {
  showOwnWindows();
  // Both own windows are hidden (the framed one with its frame); the green window repaints what
  // they uncover, so nothing is blacked out.
  ScreenGrab grab = test::runTask(grabber->grabWithoutOwnWindows(kRight, {}));
  ASSERT_TRUE(grab.image) << grab.error.toStdString();
  EXPECT_EQ(grab.hiddenWindows, 2);
  EXPECT_EQ(grab.blackedOutPixels, 0);
  ASSERT_TRUE(runUntil([&] { return ownWindowsShowing(); }));

  // A program that does not answer leaves the pixels of the windows that stood over it on the
  // screen; they must not reach the image.
  ASSERT_EQ(kill(static_cast<pid_t>(background->pid()), SIGSTOP), 0);
  grab = test::runTask(grabber->grabWithoutOwnWindows(kRight, {}));
  kill(static_cast<pid_t>(background->pid()), SIGCONT);
  ASSERT_TRUE(grab.image) << grab.error.toStdString();
  keepForLooking(*grab.image, "capture-frozen.png");
  EXPECT_EQ(countNear(*grab.image, Qt::red, 0), 0);
  EXPECT_EQ(countNear(*grab.image, Qt::blue, 0), 0);
  EXPECT_GT(grab.blackedOutPixels, 200 * 200);
  EXPECT_EQ(countNear(*grab.image, Qt::yellow, 0), qint64(overRed.width()) * overRed.height());
  EXPECT_TRUE(runUntil([&] { return ownWindowsShowing(); })) << "an own window stayed hidden";
}

// An own shaped window that reshapes itself while a grab has it hidden (the island does on a
// repaint) stays out of the picture, and ends with the shape it asked for last, not the one the
// grab saved before hiding it. The grab waits 300 ms for a quiet screen, and the window reshapes
// as soon as the screen shows it hidden: inside the grab.
TEST_F(ScreenCaptureDesktop, AnOwnWindowReshapedDuringTheGrabStaysOutAndKeepsItsNewestShape) {
  QWidget shaped{nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint};
  shaped.setStyleSheet(QStringLiteral("background: #ff8000"));
  shaped.setGeometry(2300, 600, 400, 100);
  shaped.show();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  X11OverlayWindow overlay(x11->connection(), static_cast<std::uint32_t>(shaped.winId()));
  ASSERT_TRUE(overlay.hasShape());
  const QColor orange(0xff, 0x80, 0);
  const QPoint inLeft(2350, 650), inRight(2550, 650);
  const std::vector<X11Rect> leftHalf{{0, 0, 200, 100}}, rightHalf{{200, 0, 200, 100}};
  bool left = true;
  overlay.setBoundingShape(leftHalf);
  ASSERT_TRUE(runUntil([&] { return near(raw.pixel(inLeft), orange, 0) && near(raw.pixel(inRight), QColor(0, 0xc0, 0), 0); }));

  auto patient = std::make_shared<X11ScreenGrabber>(ScreenGrabSettle{std::chrono::milliseconds(300), std::chrono::milliseconds(2000)});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const QPoint shown = left ? inLeft : inRight;
    auto grab = test::start(patient->grabWithoutOwnWindows(kRight, {}));
    // Hidden for the grab: the green window repainted where it stood. Now it asks for the other half.
    ASSERT_TRUE(runUntil([&] { return grab->done || !near(raw.pixel(shown), orange, 0); }));
    ASSERT_FALSE(grab->done) << "the grab ended before the window was seen hidden";
    left = !left;
    overlay.setBoundingShape(left ? leftHalf : rightHalf);
    ASSERT_TRUE(runUntil([&] { return grab->done; }, std::chrono::seconds(20)));
    ASSERT_FALSE(grab->error);
    ASSERT_TRUE(grab->value && grab->value->image) << (grab->value ? grab->value->error.toStdString() : "");
    keepForLooking(*grab->value->image, "capture-reshaped.png");
    EXPECT_EQ(countNear(*grab->value->image, orange, 0), 0) << "the reshaped window showed in the grab";
    // The newest shape is what the window has afterwards.
    EXPECT_TRUE(runUntil([&] {
      return near(raw.pixel(left ? inLeft : inRight), orange, 0) && !near(raw.pixel(left ? inRight : inLeft), orange, 0);
    })) << "the grab put back the shape it saved over the newer one";
  }

  // A grab whose connection closes right after putting the window back never leaves it hidden.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto once = std::make_shared<X11ScreenGrabber>();
    const ScreenGrab grab = test::runTask(once->grabWithoutOwnWindows(kRight, {}));
    ASSERT_TRUE(grab.image) << grab.error.toStdString();
    once.reset();
    EXPECT_TRUE(runUntil([&] { return near(raw.pixel(left ? inLeft : inRight), orange, 0); }, std::chrono::seconds(5)))
        << "the window stayed hidden after the grab's connection closed";
  }
}

TEST_F(ScreenCaptureDesktop, PointerOnTheLeftOrInTheGap) {
  movePointer(QPoint(100, 100));
  const auto shot = test::runTask(utility.captureCursorScreenAsPNG(1568, {}));
  ASSERT_TRUE(shot.png) << shot.errorDescription.toStdString();
  const QImage left = QImage::fromData(*shot.png, "PNG");
  EXPECT_EQ(left.size(), QSize(1568, 882));
  // None of the right monitor's green reaches the left monitor's image.
  EXPECT_EQ(countNear(left.convertToFormat(QImage::Format_RGB32), QColor(0, 0xc0, 0), 0), 0);

  const auto onLeft = test::runTask(utility.captureCursorScreenAsJPEG({}));
  ASSERT_TRUE(onLeft.capture);
  EXPECT_TRUE(onLeft.capture->isCursorScreen);
  EXPECT_EQ(onLeft.capture->displayFrame, QRectF(kLeft));
  EXPECT_EQ(QImage::fromData(onLeft.capture->imageData, "JPEG").size(), QSize(1280, 720));

  // The strip below the right monitor belongs to no monitor: the first one is taken.
  movePointer(QPoint(2000, 1050));
  const auto inGap = test::runTask(utility.captureCursorScreenAsJPEG({}));
  ASSERT_TRUE(inGap.capture) << inGap.errorDescription.toStdString();
  EXPECT_FALSE(inGap.capture->isCursorScreen);
  EXPECT_EQ(inGap.capture->label, QStringLiteral("user's screen (cursor is here)"));
  EXPECT_EQ(inGap.capture->displayFrame, QRectF(kLeft));
  EXPECT_EQ(inGap.capture->screenshotWidthInPixels, 1280);
  EXPECT_EQ(inGap.capture->screenshotHeightInPixels, 720);
}

int runSolidWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 7) return 2;
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  window.setStyleSheet(QStringLiteral("background: %1").arg(QString::fromLatin1(argv[2])));
  window.setGeometry(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  window.show();
  // The window manager keeps its frames under unmanaged windows; a background goes to the bottom.
  if (argc > 7 && std::string(argv[7]) == "below") window.lower();
  test::runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
  std::cout << "ready" << std::endl;
  return app.exec();
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--solid-window") return kestrin::runSolidWindow(argc, argv);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  kestrin::destroyAllSpawned();
  return rc;
}
