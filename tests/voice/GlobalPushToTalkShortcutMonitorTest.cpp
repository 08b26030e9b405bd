// The shortcut monitor over a hand-driven modifier watcher: the state it keeps between changes,
// the locker, stop and start, and the release it sends itself when the keys went up unseen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/platform/FakeKeyboardModifierWatcher.h"
#include "platform/display/X11ModifierMonitor.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "voice/shortcut/GlobalPushToTalkShortcutMonitor.h"

namespace kestrin {
namespace {

using S = ZindoPushToTalkShortcut;
using T = S::TaggedShortcutTransition;
// Each step of a case is the whole set of modifiers held at that moment, built by OR-ing these
// flags; the option flag is called Alt here.
constexpr std::uint64_t kShift = S::shiftFlag, kControl = S::controlFlag, kAlt = S::optionFlag;
// Transitions are compared with their kind and their direction, so a command press and a dictation
// press are different values.
constexpr T cmdPressed{S::ShortcutKind::command, S::ShortcutTransition::pressed};
constexpr T cmdReleased{S::ShortcutKind::command, S::ShortcutTransition::released};
constexpr T dicPressed{S::ShortcutKind::dictation, S::ShortcutTransition::pressed};
constexpr T dicReleased{S::ShortcutKind::dictation, S::ShortcutTransition::released};

// Collects every console line while it lives and puts the earlier sink back when destroyed, so
// captures can be scoped to one loop iteration.
struct Printed {
  std::vector<std::string> lines;
  ConsoleLine::Sink previous;
  Printed() {
    previous = ConsoleLine::setSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~Printed() { ConsoleLine::setSink(previous); }
};

class MonitorTest : public ::testing::Test {
 protected:
  test::FakeKeyboardModifierWatcher keys;
  // Declared after keys, so the watcher is built before the monitor and destroyed after it.
  GlobalPushToTalkShortcutMonitor monitor{keys};
  std::vector<T> sent;

  void SetUp() override {
    // Connected before start so that no transition sent during start is lost.
    QObject::connect(&monitor, &GlobalPushToTalkShortcutMonitoring::taggedShortcutTransition,
                     [this](T t) { sent.push_back(t); });
    monitor.start();
  }
  // Sends the sequence of held sets and returns what the monitor sent for it.
  std::vector<T> play(std::initializer_list<std::uint64_t> steps) {
    // Cleared first so the result holds only what this call's steps produced.
    sent.clear();
    for (std::uint64_t held : steps) keys.send(held);
    return sent;
  }
};

TEST_F(MonitorTest, SequencesOfModifierChanges) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> steps;
    std::vector<T> expected;
  };
  // In the last case, releasing Shift leaves Control+Alt held, but no command press is sent at
  // that step. The press comes only at the next change, and a repeated identical set adds nothing.
  const Case cases[] = {
      {"Control then Alt, Alt up", {kControl, kControl | kAlt, kControl, 0}, {cmdPressed, cmdReleased}},
      {"Control then Alt, Control up first", {kControl, kControl | kAlt, kAlt, 0}, {cmdPressed, cmdReleased}},
      {"Shift added to a command hold and taken away",
       {kControl, kControl | kAlt, kControl | kAlt | kShift, kControl | kAlt, 0},
       {cmdPressed, cmdReleased}},
      {"Alt added to a dictation hold, then Shift up while Control+Alt stay",
       {kControl, kControl | kShift, kControl | kShift | kAlt, kControl | kAlt, kControl, 0},
       {dicPressed, dicReleased}},
      {"all three at once", {kControl | kAlt | kShift, 0}, {cmdPressed, cmdReleased}},
      {"a suppressed press is reported at the next change",
       {kControl | kShift, kControl | kShift | kAlt, kControl | kAlt, kControl | kAlt | kShift, kControl | kAlt | kShift}, 
       {dicPressed, dicReleased, cmdPressed}},
  };
  for (const Case& c : cases) {
    sent.clear();
    for (std::uint64_t held : c.steps) keys.send(held);
    EXPECT_EQ(sent, c.expected) << c.what;
    // Stopping and starting between cases drops whatever the previous case left held; the last
    // case ends with all three keys down.
    monitor.stop();
    monitor.start();
  }
}

TEST_F(MonitorTest, PressesUnderALockerAreIgnored) {
  // While the watcher reports a locker, presses are not sent and the held state is not taken as
  // pressed.
  keys.locked = true;
  EXPECT_TRUE(play({kControl, kControl | kAlt}).empty());
  keys.locked = false;
  // Still held after unlocking: the next change reports the press.
  EXPECT_EQ(play({kControl | kAlt | kShift, kControl | kAlt, 0}), (std::vector<T>{cmdPressed, cmdReleased}));
  // A release under the locker still passes.
  play({kControl | kShift});
  keys.locked = true;
  // Unlocked, Control+Shift pressed dictation. With the locker back, letting go still sends its
  // release so no hold is left open.
  EXPECT_EQ(play({0}), std::vector<T>{dicReleased});
}

TEST_F(MonitorTest, StopDuringAHoldSendsNothingAndStartReportsTheHeldChord) {
  play({kControl | kAlt});
  sent.clear();
  // Stop sends no release for the held chord, and it stops the watcher as well.
  monitor.stop();
  EXPECT_FALSE(keys.isRunning());
  EXPECT_TRUE(sent.empty());
  monitor.start();
  EXPECT_EQ(play({kControl | kAlt | kShift}), std::vector<T>{cmdPressed});
}

TEST_F(MonitorTest, StartTwiceStartsOnce) {
  // SetUp already started the monitor, so these extra starts must not reach the watcher; it sees
  // one call in all.
  monitor.start();
  monitor.start();
  EXPECT_EQ(keys.successfulStarts, 1);
  EXPECT_EQ(keys.startCalls, 1);
}

TEST_F(MonitorTest, AFailedStartPrintsWhyAndTriesAgainNextTime) {
  // Created before stop and start so it captures both refusal lines.
  Printed printed;
  monitor.stop();
  keys.refuseStart = "global shortcuts are not available in a Wayland session";
  monitor.start();
  // A refused start leaves the monitor not listening, so each later start tries again and prints
  // the reason again.
  monitor.start();
  EXPECT_FALSE(monitor.isListening());
  EXPECT_EQ(printed.lines, (std::vector<std::string>(
                               2, "⚠️ Global push-to-talk: global shortcuts are not available in a Wayland session")));
  // The watcher refused, so a change is not seen and nothing is sent.
  EXPECT_TRUE(play({kControl | kAlt}).empty());
  keys.refuseStart.clear();
  monitor.start();
  EXPECT_TRUE(monitor.isListening());
}

TEST_F(MonitorTest, AnUnseenReleaseIsSentByTheWatchdog) {
  struct Case {
    const char* what;
    std::uint64_t hold;
    std::uint64_t after;
    T expected;
    const char* line;
  };
  const Case cases[] = {
      {"command", kControl | kAlt, kControl, cmdReleased,
       "⚠️ Global push-to-talk: synthesizing missed command release (event tap dropped the key-up)"},
      {"dictation", kControl | kShift, 0, dicReleased,
       "⚠️ Global push-to-talk: synthesizing missed dictation release (event tap dropped the key-up)"},
  };
  for (const Case& c : cases) {
    Printed printed;
    play({c.hold});
    sent.clear();
    // Changes the held set without telling the monitor; only the monitor's own check can find that
    // the keys went up.
    keys.changeUnseen(c.after);
    QElapsedTimer clock;
    clock.start();
    // The release is sent from the event loop, so the loop is run for up to two seconds until it
    // arrives.
    ASSERT_TRUE(test::runUntil([this] { return !sent.empty(); }, std::chrono::seconds(2))) << c.what;
    EXPECT_EQ(sent, std::vector<T>{c.expected}) << c.what;
    EXPECT_EQ(printed.lines, std::vector<std::string>{c.line});
    // Released for good: a later change with the keys up sends nothing more, the chord again presses.
    sent.clear();
    // The synthesized release ends the hold: a later all-up change has nothing left to release.
    EXPECT_TRUE(play({0}).empty());
    EXPECT_EQ(play({c.hold}).size(), 1u);
    play({0});
  }
}

TEST_F(MonitorTest, TheWatchdogLeavesAHeldChordAndAMuteServerAlone) {
  play({kControl | kAlt});
  sent.clear();
  // Adding Shift to Control+Alt still holds the command chord, so the check finds nothing to
  // release.
  keys.changeUnseen(kControl | kAlt | kShift);
  // The predicate never holds, so this just runs the event loop for 600 ms.
  test::runUntil([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_TRUE(sent.empty());
  // While the server does not answer, the release is held back even though the keys are up. It is
  // sent once answers resume.
  keys.serverAnswers = false;
  keys.changeUnseen(0);
  test::runUntil([] { return false; }, std::chrono::milliseconds(600));
  EXPECT_TRUE(sent.empty());
  keys.serverAnswers = true;
  EXPECT_TRUE(test::runUntil([this] { return !sent.empty(); }, std::chrono::seconds(2)));
  EXPECT_EQ(sent, std::vector<T>{cmdReleased});
}

// The real watcher refuses a Wayland session, a missing display and one nobody serves.
TEST(X11ModifierMonitorRefusal, WaylandAndNoDisplay) {
  struct Case {
    const char* sessionType;
    const char* display;
    std::string reason;
  };
  const Case cases[] = {
      {"wayland", ":0", "global shortcuts are not available in a Wayland session"},
      {"x11", "", "no X display (DISPLAY is not set)"},
      {"x11", ":987", "couldn't connect to the X display"},
  };
  // Saved so the test leaves the process environment as it found it; a null value means the
  // variable was unset.
  const QByteArray savedType = qgetenv("XDG_SESSION_TYPE"), savedDisplay = qgetenv("DISPLAY"),
                   savedWayland = qgetenv("WAYLAND_DISPLAY");
  // Removed for every case so that a Wayland display in the test's own environment plays no part.
  qunsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    qputenv("XDG_SESSION_TYPE", c.sessionType);
    qputenv("DISPLAY", c.display);
    // A fresh watcher and monitor per case, so each refusal is printed once and on its own.
    X11ModifierMonitor keyboard;
    GlobalPushToTalkShortcutMonitor monitor(keyboard);
    Printed printed;
    monitor.start();
    EXPECT_FALSE(monitor.isListening()) << c.sessionType;
    EXPECT_EQ(printed.lines, std::vector<std::string>{"⚠️ Global push-to-talk: " + c.reason});
  }
  auto restore = [](const char* name, const QByteArray& value) {
    // An unset variable is removed again rather than set to an empty value.
    if (value.isNull()) qunsetenv(name); else qputenv(name, value);
  };
  restore("XDG_SESSION_TYPE", savedType);
  restore("DISPLAY", savedDisplay);
  restore("WAYLAND_DISPLAY", savedWayland);
}

}  // namespace
}  // namespace kestrin
