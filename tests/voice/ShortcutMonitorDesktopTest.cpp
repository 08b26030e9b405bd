// The hold-to-talk shortcuts on the real X server: modifier keys pressed through XTest reach the
// monitor as XKB state changes, also while another client grabs the keyboard; a release the
// monitor never saw is caught by its check of the server's state; a locker's window stops presses.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "platform/display/X11ModifierMonitor.h"
#include "support/EventLoop.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"

// After Qt: Xlib defines Bool, Status and the like as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrin {
namespace {

using S = ZindoPushToTalkShortcut;
using T = S::TaggedShortcutTransition;
constexpr T cmdPressed{S::ShortcutKind::command, S::ShortcutTransition::pressed};
constexpr T cmdReleased{S::ShortcutKind::command, S::ShortcutTransition::released};
constexpr T dicPressed{S::ShortcutKind::dictation, S::ShortcutTransition::pressed};
constexpr T dicReleased{S::ShortcutKind::dictation, S::ShortcutTransition::released};

// The real watcher, with a switch that hides its changes from the monitor (a lost release).
class HidingWatcher final : public KeyboardModifierWatching {
 public:
  bool hide = false;
  bool start(ChangeHandler onChange, std::string* whyNot) override {
    return real.start(
        [this, onChange](std::uint64_t modifiers) {
          if (!hide) onChange(modifiers);
        },
        whyNot);
  }
  void stop() override { real.stop(); }
  bool isRunning() const override { return real.isRunning(); }
  std::optional<std::uint64_t> currentModifiers() override { return real.currentModifiers(); }
  bool isScreenLocked() override { return real.isScreenLocked(); }
  X11ModifierMonitor real;
};

class ShortcutMonitorDesktopTest : public ::testing::Test {
 protected:
  Display* keys = nullptr;
  HidingWatcher watcher;
  GlobalPushToTalkShortcutMonitor monitor{watcher};
  std::vector<T> sent;

  void SetUp() override {
    keys = XOpenDisplay(nullptr);
    ASSERT_NE(keys, nullptr) << "needs scripts/desktop-session.sh";
    QObject::connect(&monitor, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition,
                     [this](T t) { sent.push_back(t); });
    monitor.start();
    ASSERT_TRUE(monitor.isListening());
  }
  void TearDown() override {
    if (!keys) return;
    for (KeySym k : {XK_Alt_L, XK_Shift_L, XK_Control_L}) key(k, false);
    XCloseDisplay(keys);
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, sym), down ? True : False, CurrentTime);
    XSync(keys, False);
  }
  // Presses or releases one key and returns what the monitor sent: once awaited transitions have
  // come (however slowly a loaded machine delivers them), or, when none is awaited, what came in
  // the next 300 ms.
  std::vector<T> step(KeySym sym, bool down, std::size_t awaited = 0) {
    sent.clear();
    key(sym, down);
    if (awaited == 0) test::runUntil([] { return false; }, std::chrono::milliseconds(300));
    else test::runUntil([&] { return sent.size() >= awaited; }, std::chrono::seconds(10));
    return sent;
  }
};

TEST_F(ShortcutMonitorDesktopTest, ControlThenAltIsOneCommandPressAndAltUpOneRelease) {
  EXPECT_TRUE(step(XK_Control_L, true).empty());
  EXPECT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
  EXPECT_EQ(step(XK_Alt_L, false, 1), std::vector<T>{cmdReleased});
  EXPECT_TRUE(step(XK_Control_L, false).empty());
}

TEST_F(ShortcutMonitorDesktopTest, AltAddedToADictationHoldGivesNothing) {
  step(XK_Control_L, true);
  EXPECT_EQ(step(XK_Shift_L, true, 1), std::vector<T>{dicPressed});
  EXPECT_TRUE(step(XK_Alt_L, true).empty());
  // Shift up while Control+Alt stay down: the dictation ends, no command starts.
  EXPECT_EQ(step(XK_Shift_L, false, 1), std::vector<T>{dicReleased});
  EXPECT_TRUE(step(XK_Alt_L, false).empty());
}

TEST_F(ShortcutMonitorDesktopTest, StoppedFromItsOwnSignalAndStartedAgain) {
  auto stopper = QObject::connect(&monitor, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition,
                                  [this](T) { monitor.stop(); });
  step(XK_Control_L, true);
  EXPECT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
  EXPECT_FALSE(monitor.isListening());
  QObject::disconnect(stopper);
  // Nothing arrives while stopped; after a new start the held chord presses at the next change.
  EXPECT_TRUE(step(XK_Alt_L, false).empty());
  monitor.start();
  ASSERT_TRUE(monitor.isListening());
  EXPECT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
}

TEST_F(ShortcutMonitorDesktopTest, SeenWhileAnotherClientGrabsTheKeyboard) {
  Display* grabber = XOpenDisplay(nullptr);
  ASSERT_NE(grabber, nullptr);
  Window w = XCreateSimpleWindow(grabber, DefaultRootWindow(grabber), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(grabber, w);
  XSync(grabber, False);
  ASSERT_EQ(XGrabKeyboard(grabber, DefaultRootWindow(grabber), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(grabber, False);
  step(XK_Control_L, true);
  EXPECT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
  EXPECT_EQ(step(XK_Control_L, false, 1), std::vector<T>{cmdReleased});
  XUngrabKeyboard(grabber, CurrentTime);
  XCloseDisplay(grabber);
}

TEST_F(ShortcutMonitorDesktopTest, AHiddenReleaseIsCaughtWithinAFewTenthsOfASecond) {
  step(XK_Control_L, true);
  ASSERT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
  // Let the check run while the chord is still held: it must leave it alone.
  EXPECT_TRUE(step(XK_Shift_L, true).empty());
  watcher.hide = true;
  sent.clear();
  key(XK_Alt_L, false);
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  ASSERT_TRUE(test::runUntil([this] { return !sent.empty(); }, std::chrono::seconds(2)));
  const qint64 caughtAfterMs = sinceRelease.elapsed();
  EXPECT_EQ(sent, std::vector<T>{cmdReleased});
  // One watchdog interval (250 ms) and a round trip to the server.
  EXPECT_LE(caughtAfterMs, 300) << "caught after " << caughtAfterMs << " ms";
  watcher.hide = false;
  key(XK_Shift_L, false);
  EXPECT_TRUE(step(XK_Control_L, false).empty());
}

TEST_F(ShortcutMonitorDesktopTest, PressesUnderALockerWindowAreIgnored) {
  Display* locker = XOpenDisplay(nullptr);
  ASSERT_NE(locker, nullptr);
  const int screen = DefaultScreen(locker);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window cover = XCreateWindow(locker, RootWindow(locker, screen), 0, 0, DisplayWidth(locker, screen),
                               DisplayHeight(locker, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &attributes);
  XMapRaised(locker, cover);
  XSync(locker, False);
  step(XK_Control_L, true);
  EXPECT_TRUE(step(XK_Alt_L, true).empty());
  EXPECT_TRUE(step(XK_Alt_L, false).empty());
  XUnmapWindow(locker, cover);
  XSync(locker, False);
  EXPECT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
  EXPECT_EQ(step(XK_Alt_L, false, 1), std::vector<T>{cmdReleased});
  // A small override-redirect window (a menu, our own overlay) is no locker.
  XMoveResizeWindow(locker, cover, 100, 100, 200, 200);
  XMapRaised(locker, cover);
  XSync(locker, False);
  EXPECT_EQ(step(XK_Alt_L, true, 1), std::vector<T>{cmdPressed});
  XDestroyWindow(locker, cover);
  XCloseDisplay(locker);
}

}  // namespace
}  // namespace kestrin
