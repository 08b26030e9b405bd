// The listening overlay on a real X server (the headless session: openbox, no compositor, two
// monitors: left 1920x1080+0+0, right 1280x1024+1920+0), over a fake companion and the real
// pointer moved through XTest: where the capsule sits beside the pointer on each monitor, that it
// follows real pointer motion through the X Input watcher and asks nothing while the pointer
// rests, that a click on the capsule reaches the window beneath, that it leaves the screen soon
// after listening ends and stops following the pointer, what it looks like (PNGs in
// test-artifacts/), and that it follows a compositor that stops or starts during a hold.

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "support/CompositorProcess.h"
#include "support/X11TestScreen.h"
#include "fakes/platform/FakePointerLocator.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "platform/display/X11Compositor.h"
#include "platform/display/X11PointerLocator.h"
#include "platform/display/X11PointerMotionWatcher.h"
#include "support/Spawn.h"
#include "ui/overlay/KestrinListeningOverlay.h"
#include "ui/overlay/KestrinListeningOverlayWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/style/KestrinAppearance.h"
#include "ui/style/KestrinDesignTokens.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using S = KestrinRunStatus;
using test::connection;
using test::grabRoot;
using test::wait;
using test::xdotool;

void save(const QImage& image, const QString& name) { test::saveArtifact(image, QStringLiteral("test-artifacts"), name); }

// Moves the pointer as a mouse does: an XTest motion, which the server reports as device motion.
// (xdotool's mousemove warps the pointer instead, which no device does and no motion reports.)
void movePointer(QPoint p) {
  xcb_connection_t* c = connection();
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, test::root(), static_cast<int16_t>(p.x()),
                      static_cast<int16_t>(p.y()), 0);
  // Carried out before the test goes on.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// An ordinary managed window in one colour that records where it is pressed.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QColor colour) : colour_(colour) {
    setWindowTitle(QStringLiteral("backdrop"));
    resize(700, 400);
  }
  std::vector<QPoint> presses;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }
  void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->globalPosition().toPoint()); }

 private:
  QColor colour_;
};

// The window's place on the root and whether it is mapped, as the X server has them.
struct ServerView {
  bool mapped = false;
  QRect frame;
};

ServerView serverView(xcb_window_t w) {
  xcb_connection_t* c = connection();
  ServerView v;
  if (auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)) {
    v.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
  }
  auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, test::root(), 0, 0), nullptr);
  if (g && t) v.frame = QRect(t->dst_x, t->dst_y, g->width, g->height);
  std::free(g);
  std::free(t);
  return v;
}

int shapeRectangleCount(xcb_window_t w, xcb_shape_kind_t kind) {
  xcb_connection_t* c = connection();
  auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, w, kind), nullptr);
  if (!reply) return -1;
  const int n = xcb_shape_get_rectangles_rectangles_length(reply);
  std::free(reply);
  return n;
}

int distance(QPoint a, QPoint b) { return std::max(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())); }

class ListeningOverlayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setRunStatus(S::listening());
    model.setAudioLevel(0.25);
    overlay = KestrinListeningOverlay::createForX11();
  }
  void TearDown() override {
    overlay.reset();
    backdrop.reset();
    test::drainEvents();
  }

  KestrinListeningOverlayWindow* window() const { return static_cast<KestrinListeningOverlayWindow*>(overlay->window()); }
  xcb_window_t xid() const { return static_cast<xcb_window_t>(window()->winId()); }

  // Moves the pointer, lets the capsule come to rest, and answers whether the server has the
  // capsule's window within 2 px of `expected`.
  ::testing::AssertionResult restsAt(QPoint pointer, QPoint expected) {
    movePointer(pointer);
    const bool arrived = test::runUntil([&] { return serverView(xid()).mapped && distance(serverView(xid()).frame.topLeft(), expected) <= 2; }, 3s);
    wait(400ms);  // and stays there once the spring has settled
    const ServerView v = serverView(xid());
    if (arrived && v.mapped && distance(v.frame.topLeft(), expected) <= 2 && v.frame.size() == QSize(140, 34)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pointer " << pointer.x() << "," << pointer.y() << ": window at "
                                         << v.frame.x() << "," << v.frame.y() << " " << v.frame.width() << "x"
                                         << v.frame.height() << (v.mapped ? "" : " (unmapped)") << ", expected "
                                         << expected.x() << "," << expected.y();
  }

  void showBackdrop(QPoint at) {
    backdrop = std::make_unique<Backdrop>(QColor(0xe8, 0xe4, 0xd8));
    backdrop->move(at);
    backdrop->show();
    ASSERT_TRUE(test::runUntil([&] { return backdrop->windowHandle()->isExposed(); }));
    wait(300ms);
  }

  test::FakeCompanionModel model;
  std::unique_ptr<KestrinListeningOverlay> overlay;
  std::unique_ptr<Backdrop> backdrop;
};

// Where the capsule's top-left corner should come to rest for a pointer position.
struct Placement {
  const char* what;
  QPoint pointer;
  QPoint topLeft;
};

TEST_F(ListeningOverlayDesktopTest, SitsBesideThePointerOnEachMonitor) {
  movePointer({500, 500});
  overlay->show(model);
  ASSERT_NE(window(), nullptr);
  const Placement cases[] = {
      {"53 right, centred 25 below", {500, 500}, {553, 508}},
      {"moved on the same monitor", {900, 300}, {953, 308}},
      {"near the right edge: flipped left", {1800, 300}, {1677, 308}},
      {"at the bottom: clamped", {800, 1079}, {853, 1046}},
      {"second monitor", {2000, 100}, {2053, 108}},
      {"second monitor, near its right edge", {3150, 500}, {3027, 508}},
      {"second monitor, its bottom (shorter than the first)", {2500, 1023}, {2553, 990}},
      {"back on the first", {300, 200}, {353, 208}},
  };
  for (const Placement& c : cases) EXPECT_TRUE(restsAt(c.pointer, c.topLeft)) << c.what;
  EXPECT_TRUE(overlay->isFollowing());
  EXPECT_FALSE(overlay->isPolling());  // it watches the pointer's motion
  // Clicks pass everywhere: the window takes no input at all.
  EXPECT_EQ(shapeRectangleCount(xid(), XCB_SHAPE_SK_INPUT), 0);
}

TEST(ListeningOverlayMotionDesktopTest, FollowsRealPointerMotionOnBothMonitorsAndAsksNothingWhileItRests) {
  test::FakeCompanionModel model;
  model.setRunStatus(S::listening());
  model.setAudioLevel(0.25);
  KestrinClockAnimationDriver animations(Clock::system());
  KestrinQtScreenProvider screens;
  X11PointerLocator real(connection());
  test::CountingPointerLocator pointer(real);
  X11PointerMotionWatcher motion;
  KestrinListeningOverlay overlay(Clock::system(), animations, screens, pointer, motion,
                                  KestrinListeningOverlayWindow::factory(Clock::system()));
  movePointer({300, 200});
  overlay.show(model);
  ASSERT_NE(overlay.window(), nullptr);
  const auto xid = static_cast<xcb_window_t>(static_cast<KestrinListeningOverlayWindow*>(overlay.window())->winId());
  EXPECT_TRUE(motion.isRunning());
  EXPECT_FALSE(overlay.isPolling());
  const Placement cases[] = {
      {"left monitor", {400, 300}, {453, 308}},
      {"moved on it", {1000, 700}, {1053, 708}},
      {"onto the right monitor", {2300, 400}, {2353, 408}},
      {"moved on the right monitor", {2900, 900}, {2953, 908}},
      {"back on the left monitor", {150, 900}, {203, 908}},
  };
  for (const Placement& c : cases) {
    const int queries = pointer.queries;
    const int events = motion.motionEventsRead();
    movePointer(c.pointer);
    EXPECT_TRUE(test::runUntil([&] { return serverView(xid).mapped && distance(serverView(xid).frame.topLeft(), c.topLeft) <= 2; }, 3s))
        << c.what << ": at " << serverView(xid).frame.x() << "," << serverView(xid).frame.y();
    // Word of the motion came from the server, and the pointer was asked for after it.
    EXPECT_GT(motion.motionEventsRead(), events) << c.what;
    EXPECT_GT(pointer.queries, queries) << c.what;
    // At rest: the spring settles, then nothing is asked and nothing arrives.
    wait(500ms);
    const int restingQueries = pointer.queries;
    const int restingEvents = motion.motionEventsRead();
    wait(1s);
    EXPECT_EQ(pointer.queries, restingQueries) << c.what;
    EXPECT_EQ(motion.motionEventsRead(), restingEvents) << c.what;
    EXPECT_LE(distance(serverView(xid).frame.topLeft(), c.topLeft), 2) << c.what;
  }
  // Hidden, the motion is no longer watched: moving the pointer asks nothing.
  overlay.hideOverlay();
  EXPECT_FALSE(motion.isRunning());
  const int queries = pointer.queries;
  movePointer({800, 500});
  wait(300ms);
  EXPECT_EQ(pointer.queries, queries);
  EXPECT_FALSE(serverView(xid).mapped);
}

TEST_F(ListeningOverlayDesktopTest, AClickOnTheCapsuleReachesTheWindowBelow) {
  showBackdrop({200, 200});
  const QRect backdropFrame(backdrop->mapToGlobal(QPoint(0, 0)), backdrop->size());
  movePointer(backdropFrame.topLeft() + QPoint(100, 100));
  overlay->show(model);
  ASSERT_TRUE(restsAt(backdropFrame.topLeft() + QPoint(100, 100), backdropFrame.topLeft() + QPoint(153, 108)));
  const QRect capsule = serverView(xid()).frame;
  ASSERT_TRUE(backdropFrame.contains(capsule));
  // xdotool runs while the overlay waits for it, so the capsule is still there when the click
  // lands on its middle.
  const QPoint middle = capsule.center();
  test::clickAt(middle);
  ASSERT_TRUE(test::runUntil([&] { return !backdrop->presses.empty(); }, 3s));
  EXPECT_EQ(backdrop->presses.front(), middle);
}

TEST_F(ListeningOverlayDesktopTest, LeavesSoonAfterListeningEndsAndStopsFollowingThePointer) {
  movePointer({600, 400});
  overlay->show(model);
  ASSERT_TRUE(restsAt({600, 400}, {653, 408}));
  QElapsedTimer timer;
  timer.start();
  model.setRunStatus(S::transcribing());
  ASSERT_TRUE(test::runUntil([&] { return !serverView(xid()).mapped; }, 2s));
  const auto gone = timer.elapsed();
  EXPECT_LE(gone, 200) << "unmapped after " << gone << " ms";
  EXPECT_GE(gone, 100) << "it fades for 0.15 s first";
  EXPECT_FALSE(overlay->isFollowing());

  // Listening again while the overlay is up shows it at the pointer; the coordinator's hide
  // takes it away at once.
  movePointer({2100, 600});
  model.setRunStatus(S::listening());
  ASSERT_TRUE(restsAt({2100, 600}, {2153, 608}));
  overlay->hideOverlay();
  EXPECT_FALSE(serverView(xid()).mapped);
  EXPECT_FALSE(overlay->isFollowing());
  // Nothing brings it back while hidden.
  model.setRunStatus(S::idle());
  model.setRunStatus(S::listening());
  movePointer({700, 500});
  wait(200ms);
  EXPECT_FALSE(serverView(xid()).mapped);
  EXPECT_FALSE(overlay->isFollowing());
}

TEST_F(ListeningOverlayDesktopTest, PicturesOfTheCapsule) {
  const bool compositing = X11Compositor::running(connection(), X11Compositor::defaultScreenNumber());
  EXPECT_FALSE(compositing) << "the session runs no compositor";
  showBackdrop({200, 200});
  const QRect backdropFrame(backdrop->mapToGlobal(QPoint(0, 0)), backdrop->size());
  const QPoint pointer = backdropFrame.topLeft() + QPoint(120, 150);
  movePointer(pointer);
  overlay->show(model);
  ASSERT_TRUE(restsAt(pointer, pointer + QPoint(53, 8)));
  // Cut to the capsule where no compositor blends it.
  EXPECT_GT(shapeRectangleCount(xid(), XCB_SHAPE_SK_BOUNDING), 1);
  const QRect capsule = serverView(xid()).frame;

  // Around the pointer on the light window, then the capsule alone, magnified.
  const QImage around = grabRoot(QRect(pointer - QPoint(40, 40), QSize(260, 110)));
  save(around, QStringLiteral("listening-overlay-light.png"));
  const QImage shot = grabRoot(capsule);
  save(shot.scaled(shot.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation), QStringLiteral("listening-overlay-capsule-4x.png"));
  // The corners outside the capsule show the window beneath; its middle is the dark glass.
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0xe8, 0xe4, 0xd8));
  EXPECT_EQ(shot.pixelColor(139, 33), QColor(0xe8, 0xe4, 0xd8));
  EXPECT_EQ(shot.pixelColor(20, 17), DS::Colors::islandRaised());
  // The middle bar is the overlay blue (at least 3 px high at its centre).
  const QColor bar = shot.pixelColor(70, 17);
  EXPECT_EQ(bar, DS::Colors::overlayCursorBlue()) << bar.name().toStdString();

  // The rows where the middle bar's column is mostly the bar's blue, its rounded ends included.
  auto middleBarRows = [](const QImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(69, y);
      rows += c.blue() > 170 && c.red() < 110 ? 1 : 0;
    }
    return rows;
  };
  // Silence: the bars rest at 3 to 4.5 points.
  model.setAudioLevel(0);
  wait(300ms);
  const QImage silent = grabRoot(capsule);
  save(silent.scaled(silent.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation), QStringLiteral("listening-overlay-silent-4x.png"));
  EXPECT_LE(middleBarRows(silent), 6);
  EXPECT_GE(middleBarRows(silent), 2);
  // Loud: the middle bar is 13 to 14.5 points high (10 more than at rest).
  model.setAudioLevel(0.9);
  wait(300ms);
  const QImage loud = grabRoot(capsule);
  save(loud.scaled(loud.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation), QStringLiteral("listening-overlay-loud-4x.png"));
  EXPECT_GE(middleBarRows(loud), 12);
  EXPECT_LE(middleBarRows(loud), 16);

  // On the bare desktop of the second monitor.
  backdrop.reset();
  ASSERT_TRUE(restsAt({2400, 700}, {2453, 708}));
  save(grabRoot(QRect(QPoint(2360, 660), QSize(260, 110))), QStringLiteral("listening-overlay-desktop.png"));
}

TEST_F(ListeningOverlayDesktopTest, TranslucentWhereACompositorRuns) {
  QProcess compositor;
  compositor.start(QStringLiteral("xcompmgr"), {});
  ASSERT_TRUE(compositor.waitForStarted(5000)) << "xcompmgr (scripts/install-deps.sh)";
  ASSERT_TRUE(test::runUntil([] { return X11Compositor::running(connection(), X11Compositor::defaultScreenNumber()); }, 5s));
  showBackdrop({200, 200});
  const QRect backdropFrame(backdrop->mapToGlobal(QPoint(0, 0)), backdrop->size());
  const QPoint pointer = backdropFrame.topLeft() + QPoint(120, 150);
  movePointer(pointer);
  overlay->show(model);
  ASSERT_TRUE(restsAt(pointer, pointer + QPoint(53, 8)));
  EXPECT_TRUE(window()->compositorRunning());
  // Whole, not cut: the compositor blends the capsule's edges.
  EXPECT_EQ(shapeRectangleCount(xid(), XCB_SHAPE_SK_BOUNDING), 1);
  EXPECT_EQ(shapeRectangleCount(xid(), XCB_SHAPE_SK_INPUT), 0);
  wait(300ms);
  const QRect capsule = serverView(xid()).frame;
  const QImage shot = grabRoot(capsule);
  save(grabRoot(QRect(pointer - QPoint(40, 40), QSize(260, 110))), QStringLiteral("listening-overlay-composited.png"));
  save(shot.scaled(shot.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation), QStringLiteral("listening-overlay-composited-4x.png"));
  // Outside the rounded ends the window beneath shows; the glass lets some of it through.
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0xe8, 0xe4, 0xd8));
  const QColor glass = shot.pixelColor(20, 17);
  EXPECT_GT(glass.red(), DS::Colors::islandRaised().red() + 20) << glass.name().toStdString();
  EXPECT_LT(glass.red(), 120) << glass.name().toStdString();
  // A click on it still reaches the window beneath.
  test::clickAt(capsule.center());
  ASSERT_TRUE(test::runUntil([&] { return !backdrop->presses.empty(); }, 3s));
  EXPECT_EQ(backdrop->presses.front(), capsule.center());
  overlay->hideOverlay();
  compositor.terminate();
  compositor.waitForFinished(3000);
}

// A compositor that stops or starts while the user holds the shortcut: the capsule, kept on the
// screen, takes the new way at once; its corners show the window beneath, never black.
TEST_F(ListeningOverlayDesktopTest, FollowsACompositorThatStopsOrStartsDuringTheHold) {
  const QColor beneath(0xe8, 0xe4, 0xd8);
  test::CompositorProcess compositor;
  const auto compositing = [] { return X11Compositor::running(connection(), X11Compositor::defaultScreenNumber()); };
  const auto setCompositor = [&](bool on) {
    ASSERT_NO_FATAL_FAILURE(compositor.set(on));
    ASSERT_TRUE(test::runUntil([&] { return compositing() == on; }, 5s));
  };
  for (const bool shownComposited : {true, false}) {
    SCOPED_TRACE(shownComposited ? "shown with a compositor" : "shown without one");
    ASSERT_NO_FATAL_FAILURE(setCompositor(shownComposited));
    overlay = KestrinListeningOverlay::createForX11();
    showBackdrop({200, 200});
    const QPoint pointer = QPoint(backdrop->mapToGlobal(QPoint(0, 0))) + QPoint(120, 150);
    movePointer(pointer);
    overlay->show(model);
    ASSERT_TRUE(restsAt(pointer, pointer + QPoint(53, 8)));
    ASSERT_EQ(window()->compositorRunning(), shownComposited);

    for (const bool composited : {!shownComposited, shownComposited}) {
      ASSERT_NO_FATAL_FAILURE(setCompositor(composited));
      EXPECT_TRUE(test::runUntil([&] { return window()->compositorRunning() == composited; }, 3s));
      EXPECT_TRUE(test::runUntil([&] { return (shapeRectangleCount(xid(), XCB_SHAPE_SK_BOUNDING) > 1) == !composited; }, 3s))
          << (composited ? "whole" : "cut to the capsule");
      backdrop->update();
      ASSERT_TRUE(serverView(xid()).mapped) << "the capsule stays up for the hold";
      const QRect capsule = serverView(xid()).frame;
      // The screen shows the new way once the window and the one beneath have been drawn again.
      const auto shownTheNewWay = [&](const QImage& shot) {
        const QColor glass = shot.pixelColor(20, 17);
        return shot.pixelColor(0, 0) == beneath && shot.pixelColor(139, 0) == beneath &&
               shot.pixelColor(0, 33) == beneath && shot.pixelColor(139, 33) == beneath &&
               (composited ? glass.red() > DS::Colors::islandRaised().red() + 20 : glass == DS::Colors::islandRaised());
      };
      test::runUntil([&] { return shownTheNewWay(grabRoot(capsule)); }, 3s);
      const QImage shot = grabRoot(capsule);
      save(shot.scaled(shot.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation),
           QStringLiteral("listening-overlay-shown-%1-then-%2-4x.png")
               .arg(shownComposited ? QStringLiteral("composited") : QStringLiteral("plain"),
                    composited ? QStringLiteral("composited") : QStringLiteral("plain")));
      for (const QPoint corner : {QPoint(0, 0), QPoint(139, 0), QPoint(0, 33), QPoint(139, 33)}) {
        EXPECT_EQ(shot.pixelColor(corner), beneath) << "corner " << corner.x() << "," << corner.y();
      }
      const QColor glass = shot.pixelColor(20, 17);
      if (composited) {
        EXPECT_GT(glass.red(), DS::Colors::islandRaised().red() + 20) << "the glass lets the window beneath through";
      } else {
        EXPECT_EQ(glass, DS::Colors::islandRaised()) << "the glass is opaque";
      }
    }
    overlay->hideOverlay();
    overlay.reset();
    backdrop.reset();
  }
  ASSERT_NO_FATAL_FAILURE(setCompositor(false));
}

}  // namespace
}  // namespace kestrin
