// The dictation toast on the headless session's X server (openbox, two monitors, the left one
// primary): it comes up on the next turn of the event loop near the bottom centre of the main
// screen, the GTK application the user types in keeps the keyboard, clicks pass through it, it
// goes after its time, a second show replaces the text and restarts the time, it grows with its
// text, and without a screen it stays where it was. Screenshots go to test-artifacts/.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QWindow>
#include <QWidget>
#include <chrono>
#include <cstdlib>

#include "support/FixtureApp.h"
#include "support/X11TestScreen.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "ui/overlay/DictationHUD.h"
#include "ui/style/KestrinDesignTokens.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::connection;
using test::grabRoot;
using test::root;
using test::wait;

void save(const QImage& image, const QString& name) { test::saveArtifact(image, QStringLiteral("test-artifacts"), name); }

xcb_window_t inputFocus() {
  xcb_connection_t* c = connection();
  auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
  std::free(reply);
  return focus;
}

QString xdotoolOutput(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The primary monitor of the session, and where the toast's bottom edge belongs on it.
const QRect mainScreen(0, 0, 1920, 1080);

class DictationHUDDesktopTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::optional<QRect> visibleFrame;  // replaced by the "no screen" case
  bool noScreen = false;
  std::unique_ptr<DictationHUD> hud;

  void SetUp() override {
    DictationHUD::Options o;
    o.clock = &clock;
    if (noScreen) o.mainScreenVisibleFrame = [] { return std::optional<QRect>(); };
    hud = std::make_unique<DictationHUD>(std::move(o));
  }
  void TearDown() override { hud.reset(); }

  // Shows text and lets the queued presentation run and the window reach the screen.
  void showAndSettle(const QString& text, double seconds) {
    hud->show(text, seconds);
    ASSERT_TRUE(test::runUntil([&] { return hud->isShown() && hud->text() == text; }, 5s));
    ASSERT_TRUE(test::runUntil([&] { return hud->panel()->windowHandle() && hud->panel()->windowHandle()->isExposed(); }, 5s));
    wait(150ms);
  }
};

TEST_F(DictationHUDDesktopTest, ShowsNearTheBottomOfTheMainScreenAndLeavesTheFocusAlone) {
  test::FixtureApp app(test::fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString window = xdotoolOutput({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("Kestrin GTK Fixture")})
                             .section(QLatin1Char('\n'), 0, 0);
  ASSERT_FALSE(window.isEmpty());
  test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
  wait(200ms);
  const QString activeBefore = xdotoolOutput({QStringLiteral("getactivewindow")});
  const xcb_window_t focusBefore = inputFocus();
  EXPECT_EQ(activeBefore, window);

  // Nothing happens inside show itself: the toast comes up on the next turn of the event loop.
  hud->show(QStringLiteral("Copied to clipboard"), 1.5);
  EXPECT_FALSE(hud->isShown());
  ASSERT_TRUE(test::runUntil([&] { return hud->isShown(); }, 5s));
  ASSERT_TRUE(test::runUntil([&] { return hud->panel()->windowHandle()->isExposed(); }, 5s));
  wait(200ms);

  // Centred on the main screen, its bottom edge 48 pixels above the screen's.
  const QRect frame = hud->panel()->geometry();
  EXPECT_NEAR(frame.center().x(), mainScreen.center().x(), 1);
  EXPECT_EQ(frame.bottom() + 1, mainScreen.bottom() + 1 - DictationHUD::bottomMargin);
  EXPECT_GT(frame.width(), 100);
  EXPECT_LT(frame.height(), 50);
  EXPECT_EQ(hud->text(), QStringLiteral("Copied to clipboard"));

  // On screen: the plate's colour inside, the text's colour somewhere on it, and the screen
  // beneath beside its rounded corners.
  const QImage shot = grabRoot(frame.adjusted(-40, -30, 40, 30));
  save(shot, QStringLiteral("dictation-toast.png"));
  save(grabRoot(QRect(mainScreen.center().x() - 400, mainScreen.bottom() - 300, 800, 300)),
       QStringLiteral("dictation-toast-on-screen.png"));
  const QImage plate = grabRoot(frame);
  EXPECT_EQ(plate.pixelColor(6, frame.height() / 2), DS::Colors::surface3());
  bool textDrawn = false;
  for (int x = 12; x < plate.width() - 12 && !textDrawn; ++x) {
    for (int y = 8; y < plate.height() - 8 && !textDrawn; ++y) textDrawn = plate.pixelColor(x, y).lightness() > 160;
  }
  EXPECT_TRUE(textDrawn) << "no text on the toast";
  EXPECT_NE(plate.pixelColor(0, 0), DS::Colors::surface3()) << "the corner is not rounded off";

  // The application keeps the keyboard: the focus has not moved and typing reaches its entry.
  EXPECT_EQ(inputFocus(), focusBefore);
  EXPECT_EQ(xdotoolOutput({QStringLiteral("getactivewindow")}), activeBefore);
  EXPECT_NE(inputFocus(), static_cast<xcb_window_t>(hud->panel()->winId()));
  test::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("ok")});
  EXPECT_TRUE(test::runUntil([&] { return app.lines().filter(QStringLiteral("entry: ")).filter(QStringLiteral("ok")).size() > 0; }, 5s))
      << app.lines().join(QLatin1Char('|')).toStdString();

  // A click on the toast reaches the desktop beneath and does not focus it.
  test::clickAt(frame.center());
  wait(200ms);
  EXPECT_NE(inputFocus(), static_cast<xcb_window_t>(hud->panel()->winId()));
  EXPECT_FALSE(hud->panel()->isActiveWindow());

  // After its time it goes.
  clock.advance(1499ms);
  EXPECT_TRUE(hud->isShown());
  clock.advance(1ms);
  EXPECT_FALSE(hud->isShown());
  wait(150ms);
  EXPECT_NE(grabRoot(frame).pixelColor(6, frame.height() / 2), DS::Colors::surface3());
}

TEST_F(DictationHUDDesktopTest, ASecondShowReplacesTheTextAndRestartsTheTime) {
  showAndSettle(QStringLiteral("Editing…"), 1.5);
  clock.advance(1000ms);
  showAndSettle(QStringLiteral("No changes"), 1.5);
  // The first show's hide would have come at 1.5 s; the second one's time runs from its show.
  clock.advance(1000ms);
  EXPECT_TRUE(hud->isShown());
  EXPECT_EQ(hud->text(), QStringLiteral("No changes"));
  clock.advance(499ms);
  EXPECT_TRUE(hud->isShown());
  clock.advance(1ms);
  EXPECT_FALSE(hud->isShown());
  EXPECT_EQ(clock.pending(), 0u) << "a hide was left behind";

  // Shows queued in a row come up in call order: the last one stays.
  hud->show(QStringLiteral("one"), 1.5);
  hud->show(QStringLiteral("two"), 1.5);
  hud->show(QStringLiteral("three"), 1.5);
  ASSERT_TRUE(test::runUntil([&] { return hud->isShown() && hud->text() == QStringLiteral("three"); }, 5s));
  wait(100ms);
  EXPECT_EQ(hud->text(), QStringLiteral("three"));
  EXPECT_EQ(clock.pending(), 1u);

  // hide() takes it away at once and drops the pending hide; the next show uses the same window.
  QWidget* const window = hud->panel();
  hud->hide();
  EXPECT_FALSE(hud->isShown());
  EXPECT_EQ(clock.pending(), 0u);
  showAndSettle(QStringLiteral("Copied to clipboard"), 1.5);
  EXPECT_EQ(hud->panel(), window);
}

TEST_F(DictationHUDDesktopTest, GrowsWithItsTextAndStaysCentred) {
  showAndSettle(QString(), 1.5);
  const QRect empty = hud->panel()->geometry();
  EXPECT_EQ(empty.width(), 24);
  EXPECT_GT(empty.height(), 16);

  showAndSettle(QStringLiteral("Computer Use off - Codex app is not running"), 1.5);
  const QRect shortFrame = hud->panel()->geometry();
  const QString longText = QStringLiteral("A much longer line of dictated feedback that keeps going on one single line without wrapping");
  showAndSettle(longText, 1.5);
  const QRect longFrame = hud->panel()->geometry();
  save(grabRoot(longFrame.adjusted(-20, -20, 20, 20)), QStringLiteral("dictation-toast-long.png"));
  EXPECT_GT(longFrame.width(), shortFrame.width() + 200);
  EXPECT_EQ(longFrame.height(), shortFrame.height()) << "the long text wrapped";
  EXPECT_NEAR(longFrame.center().x(), mainScreen.center().x(), 1);
  EXPECT_NEAR(shortFrame.center().x(), mainScreen.center().x(), 1);
  EXPECT_EQ(longFrame.bottom(), shortFrame.bottom());

  // A line break shows as a space: still one line.
  showAndSettle(QStringLiteral("Copied\nto clipboard"), 1.5);
  EXPECT_EQ(hud->panel()->geometry().height(), shortFrame.height());
  EXPECT_EQ(hud->text(), QStringLiteral("Copied\nto clipboard"));
}

class DictationHUDWithoutScreenTest : public DictationHUDDesktopTest {
 protected:
  void SetUp() override {
    noScreen = true;
    DictationHUDDesktopTest::SetUp();
  }
};

TEST_F(DictationHUDWithoutScreenTest, StaysWhereItWas) {
  showAndSettle(QStringLiteral("Copied to clipboard"), 1.5);
  EXPECT_EQ(hud->panel()->geometry().topLeft(), QPoint(0, 0));
  hud->panel()->move(300, 200);
  showAndSettle(QStringLiteral("No changes"), 1.5);
  EXPECT_EQ(hud->panel()->geometry().topLeft(), QPoint(300, 200));
}

}  // namespace
}  // namespace kestrin
