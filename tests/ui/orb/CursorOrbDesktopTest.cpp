// The cursor orb on a real X server (the headless session: two monitors, openbox, no
// compositor), driven by the desktop executor against the Qt fixture application.

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>

#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "agent_tools/capture/CompanionScreenCaptureUtility.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/display/X11ScreenGrabber.h"
#include "platform/display/X11WorkArea.h"
#include "support/X11TestScreen.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"
#include "ui/orb/KestrinCursorOrbManager.h"
#include "ui/orb/KestrinCursorOrbWindow.h"
#include "ui/orb/X11CursorOrbScreens.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::clickAt;
using test::connection;
using test::grabRoot;
using test::root;
using test::wait;
using test::xdotool;

void save(const QImage& image, const QString& name) { test::saveArtifact(image, QStringLiteral("orb-screenshots"), name); }
using test::FixtureApp;
using test::fixturePath;
using test::runTask;
using test::sharedService;


// What the X server says about a window: where it is on the root, whether it is mapped and
// override-redirect, and how many rectangles its input shape has.
struct XWindowState {
  QRect geometry;
  bool viewable = false;
  bool overrideRedirect = false;
  int inputRectangles = -1;
};

XWindowState stateOf(xcb_window_t window) {
  xcb_connection_t* c = connection();
  XWindowState s;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr);
  if (geometry && at) s.geometry = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
  std::free(geometry);
  std::free(at);
  auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  if (attributes) {
    s.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    s.overrideRedirect = attributes->override_redirect;
  }
  std::free(attributes);
  auto* input = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT), nullptr);
  if (input) s.inputRectangles = input->rectangles_len;
  std::free(input);
  return s;
}


// Pixels in the orb's colours: strong red, some green, little blue (the fixture is grey and white).
int amberPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 60 && c.green() < 230 && c.blue() < 120 && c.red() - c.blue() > 120) ++n;
    }
  }
  return n;
}



KestrinCursorOrbWindow* orbWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* orb = dynamic_cast<KestrinCursorOrbWindow*>(w)) return orb;
  }
  return nullptr;
}

class CursorOrbDesktopTest : public ::testing::Test {
 protected:
  std::shared_ptr<KestrinCursorOrbManager> manager = std::make_shared<KestrinCursorOrbManager>(
      std::make_shared<X11CursorOrbScreens>(), KestrinCursorOrbWindow::factory(Clock::system()), Clock::system());
  AXDesktopActionExecutor executor{sharedService(), [] { return true; },
                                   std::make_shared<CompanionScreenCaptureUtility>(std::make_shared<X11ScreenGrabber>())};
  X11ActiveWindow x11;

  CursorOrbDesktopTest() { executor.setVisualizer(manager); }

  // The fixture's snapshot once its window is active and its focus reported.
  QString snapshotOfFixture() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto r = runTask(executor.snapshot(QStringLiteral("kestrin-qt-fixture"), {}));
      if (auto* ok = std::get_if<DesktopSnapshotResult>(&r); ok && ok->text.startsWith(QStringLiteral("[focused]"))) return ok->text;
      wait(100ms);
    }
    ADD_FAILURE() << "no snapshot of the fixture";
    return {};
  }
  static QString idOf(const QString& text, const QString& needle) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("[focused]")) || !line.contains(needle)) continue;
      static const QRegularExpression id(QStringLiteral("\\[(e\\d+)\\]"));
      return id.match(line).captured(1);
    }
    return {};
  }
  DesktopRect frameOf(const QString& id) {
    auto element = runTask(executor.element(id, {}));
    EXPECT_TRUE(element);
    if (!element) return {};
    auto frame = runTask(sharedService()->frame(*element, {}));
    EXPECT_TRUE(frame);
    return frame.value_or(DesktopRect{});
  }
};

TEST_F(CursorOrbDesktopTest, TheOrbLandsOnTheButtonWithoutTakingFocusAndLetsClicksThrough) {
  FixtureApp app(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString text = snapshotOfFixture();
  const QString share = idOf(text, QStringLiteral("AXButton \"Share\""));
  ASSERT_FALSE(share.isEmpty()) << text.toStdString();
  const DesktopRect button = frameOf(share);
  const QPointF centre(button.x + button.width / 2, button.y + button.height / 2);
  ASSERT_TRUE(test::runUntil([&] { return x11.activeWindow() && x11.windowPid(*x11.activeWindow()) == app.pid(); }));
  const auto activeBefore = x11.activeWindow();
  const qsizetype focusLinesBefore = app.lines().filter(QStringLiteral("focus: ")).size();

  // Press Share through the executor: the orb glides there and pulses first.
  auto press = test::start<DesktopActionOutcome>(executor.perform(DesktopElementAction::press, share, {}));
  ASSERT_TRUE(test::runUntil([&] { return orbWindow() != nullptr && orbWindow()->isVisible(); }));
  const xcb_window_t orb = static_cast<xcb_window_t>(orbWindow()->winId());
  const XWindowState home = stateOf(orb);
  EXPECT_TRUE(home.viewable);
  EXPECT_TRUE(home.overrideRedirect);
  EXPECT_EQ(home.inputRectangles, 0);
  // It appears at the top centre of the primary monitor (1920 wide, no panel), 8 below the top.
  EXPECT_NEAR(home.geometry.center().x(), 960, 1);
  EXPECT_NEAR(home.geometry.center().y(), 8, 1);
  EXPECT_EQ(home.geometry.size(), QSize(64, 64));

  // Mid-glide, and as it pulses.
  ASSERT_TRUE(test::runUntil([&] {
    const QPoint c = stateOf(orb).geometry.center();
    return QLineF(c, QPointF(960, 8)).length() > 40 && QLineF(c, centre).length() > 40;
  }, 3s)) << "Share at " << centre.x() << "," << centre.y();
  const QRect glideArea = stateOf(orb).geometry.adjusted(-100, -100, 100, 100).intersected(QRect(0, 0, 1920, 1080));
  save(grabRoot(glideArea), QStringLiteral("orb-mid-glide.png"));
  ASSERT_TRUE(test::runUntil([&] { return manager->model() && manager->model()->pulseTrigger() == 1; }));
  wait(90ms);
  const QRect restArea(int(centre.x()) - 60, int(centre.y()) - 60, 120, 120);
  save(grabRoot(restArea), QStringLiteral("orb-pulse.png"));

  ASSERT_TRUE(test::runUntil([&] { return press->done; }));
  EXPECT_TRUE(press->value && press->value->success);
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 1")));

  // At rest over the button, centred on it, still shown after the action.
  const XWindowState rest = stateOf(orb);
  EXPECT_TRUE(rest.viewable);
  EXPECT_NEAR(rest.geometry.x() + rest.geometry.width() / 2.0, centre.x(), 1);
  EXPECT_NEAR(rest.geometry.y() + rest.geometry.height() / 2.0, centre.y(), 1);
  const QImage shown = grabRoot(restArea);
  save(shown, QStringLiteral("orb-rest.png"));
  EXPECT_GT(amberPixels(shown), 400);

  // Nothing took the focus: the same window is active and the fixture's focus did not move.
  EXPECT_EQ(x11.activeWindow(), activeBefore);
  EXPECT_EQ(app.lines().filter(QStringLiteral("focus: ")).size(), focusLinesBefore);

  // A real click where the orb is goes through it to the button.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(centre.x())),
                                                QString::number(int(centre.y())), QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 2"))) << app.lines().join('|').toStdString();
  EXPECT_TRUE(stateOf(orb).viewable);

  // The executor's screenshot, taken while the orb shows, never has it in the picture, and the orb
  // is back afterwards. The PNG shows the left monitor at 1568 wide.
  {
    auto png = runTask(executor.screenshot({}));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(png));
    const QImage picture = QImage::fromData(std::get<QByteArray>(png), "PNG");
    ASSERT_EQ(picture.width(), 1568);
    const double scale = 1568.0 / 1920.0;
    const QImage where = picture.copy(QRect(int(restArea.x() * scale), int(restArea.y() * scale),
                                            int(restArea.width() * scale), int(restArea.height() * scale)));
    save(where, QStringLiteral("orb-in-screenshot.png"));
    EXPECT_EQ(amberPixels(where), 0);
    EXPECT_TRUE(stateOf(orb).viewable);
  }

  // A screenshot never sees it. The window is off the screen when the call returns; its pixels
  // stay in the frame buffer until the application beneath repaints what it uncovered (X keeps
  // no copy of what a window hides), which takes that application one turn of its event loop.
  manager->concealForScreenshot();
  EXPECT_FALSE(stateOf(orb).viewable);
  QElapsedTimer repaint;
  repaint.start();
  EXPECT_TRUE(test::runUntil([&] { return amberPixels(grabRoot(restArea)) == 0; }, 1s));
  std::printf("the orb's pixels were gone %lld ms after the conceal\n", static_cast<long long>(repaint.elapsed()));
  save(grabRoot(restArea), QStringLiteral("orb-concealed.png"));
  manager->revealAfterScreenshot();
  EXPECT_TRUE(stateOf(orb).viewable);

  // It hides by itself 1.5 s after the reveal: the ball shrinks away, then its window leaves the
  // screen.
  wait(1200ms);
  EXPECT_TRUE(stateOf(orb).viewable);
  ASSERT_TRUE(test::runUntil([&] { return !manager->model()->isVisible(); }, 1s));
  wait(60ms);
  const QImage hiding = grabRoot(restArea);
  save(hiding, QStringLiteral("orb-hiding.png"));
  EXPECT_TRUE(stateOf(orb).viewable);
  EXPECT_LT(amberPixels(hiding), amberPixels(shown));
  EXPECT_TRUE(test::runUntil([&] { return !stateOf(orb).viewable; }, 1s));
  EXPECT_EQ(amberPixels(grabRoot(restArea)), 0);
}

TEST_F(CursorOrbDesktopTest, AnActionOnTheOtherMonitorMovesTheOrbThere) {
  auto first = test::start<bool>([](std::shared_ptr<KestrinCursorOrbManager> m) -> Task<bool> {
    co_await m->animateAction({100, 500, 40, 20}, {});
    co_return true;
  }(manager));
  ASSERT_TRUE(test::runUntil([&] { return first->done; }));
  ASSERT_NE(orbWindow(), nullptr);
  const auto left = static_cast<xcb_window_t>(orbWindow()->winId());
  EXPECT_NEAR(stateOf(left).geometry.center().x(), 120, 1);

  // The right monitor is 1280x1024 at (1920, 0): the orb appears at its top centre.
  auto second = test::start<bool>([](std::shared_ptr<KestrinCursorOrbManager> m) -> Task<bool> {
    co_await m->animateAction({2900, 700, 100, 40}, {});
    co_return true;
  }(manager));
  ASSERT_TRUE(test::runUntil([&] { return orbWindow() && static_cast<xcb_window_t>(orbWindow()->winId()) != left && orbWindow()->isVisible(); }));
  const auto right = static_cast<xcb_window_t>(orbWindow()->winId());
  EXPECT_NEAR(stateOf(right).geometry.center().x(), 1920 + 640, 1);
  EXPECT_NEAR(stateOf(right).geometry.center().y(), 8, 1);
  ASSERT_TRUE(test::runUntil([&] { return second->done; }));
  EXPECT_NEAR(stateOf(right).geometry.center().x(), 2950, 1);
  EXPECT_NEAR(stateOf(right).geometry.center().y(), 720, 1);
  // Only one orb window is left.
  int orbs = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) orbs += dynamic_cast<KestrinCursorOrbWindow*>(w) != nullptr;
  EXPECT_EQ(orbs, 1);
}


// A panel along the top of the left monitor, as a dock window that reserves its strip.
class TopPanel {
 public:
  explicit TopPanel(int height) {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1920, static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &screen->white_pixel);
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    const uint32_t strut[12] = {0, 0, static_cast<uint32_t>(height), 0, 0, 0, 0, 0, 0, 1919, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    xcb_map_window(c, window_);
    xcb_flush(c);
  }
  ~TopPanel() {
    xcb_destroy_window(connection(), window_);
    xcb_flush(connection());
  }

 private:
  static xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
  xcb_window_t window_;
};

TEST_F(CursorOrbDesktopTest, TheOrbFirstAppearsBelowAPanel) {
  TopPanel panel(40);
  // The window manager takes the panel's strip out of the work area.
  ASSERT_TRUE(test::runUntil([] {
    const auto area = X11WorkArea::current(connection());
    return area && area->y == 40;
  }, 5s));
  auto action = test::start<bool>([](std::shared_ptr<KestrinCursorOrbManager> m) -> Task<bool> {
    co_await m->animateAction({900, 600, 40, 20}, {});
    co_return true;
  }(manager));
  ASSERT_TRUE(test::runUntil([&] { return orbWindow() && orbWindow()->isVisible(); }));
  const QRect home = stateOf(static_cast<xcb_window_t>(orbWindow()->winId())).geometry;
  EXPECT_NEAR(home.center().x(), 960, 1);
  EXPECT_NEAR(home.center().y(), 48, 1);
  wait(50ms);  // still at home: it waits 80 ms before it glides
  save(grabRoot(QRect(860, 0, 200, 120)), QStringLiteral("orb-below-panel.png"));
  ASSERT_TRUE(test::runUntil([&] { return action->done; }));
}

}  // namespace
}  // namespace kestrin
