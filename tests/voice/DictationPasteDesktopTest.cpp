// The paste inserter on the real desktop: the X11 clipboard, XTest keys, window activation and the
// focused element over AT-SPI, put together as the application does. Text is pasted into the GTK
// fixture's entry and the clipboard holds what it held before; a focused push button gets no
// paste; the shortcut's modifiers still held are let go; and a target that fetches the text late
// still gets it, with the old clipboard back afterwards; a clipboard another program took before
// the paste is not reported as holding the text. A password is offered as a secret that
// clipboard managers leave out of their history.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include "support/FixtureApp.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/display/X11KeyStroke.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"
#include "support/SystemClock.h"
#include "support/TaskOutcome.h"
#include "voice/dictation/DictationPasteInserter.h"

// Xlib last: its macros break Qt headers included after it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::runUntil;

ClipboardItem earlierItem() {
  return {{"UTF8_STRING", QByteArray("copied earlier"), {}, 8}, {"text/html", QByteArray("<i>copied</i>"), {}, 8}};
}

Task<void> readClipboardInto(X11Clipboard* reader, std::optional<QString>* out) {
  *out = co_await reader->plainText({});
}

// One accessibility service for every test, as the application has one.
AtspiAccessibilityService& sharedAccessibility() {
  static AtspiAccessibilityService* service = [] {
    auto* s = new AtspiAccessibilityService(AtspiAccessibilityService::Options{});
    runTask(s->start({}));
    return s;
  }();
  return *service;
}

class DictationPasteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Another program's clipboard, with two types.
    ASSERT_NE(runTask(owner_.write({earlierItem()})), 0u);
  }
  void TearDown() override {
    destroyAllSpawned();
    if (display_) XCloseDisplay(display_);
  }

  // The fixture's window, once it is mapped and active.
  bool waitForWindow(qint64 pid) {
    return runUntil(
        [&] {
          const auto active = windows_.activeWindow();
          return active && windows_.windowPid(*active) == pid_t(pid);
        },
        15s);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  unsigned heldModifiers() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.mods;
  }
  std::vector<ClipboardItem> clipboardNow() {
    X11Clipboard reader;
    return runTask(reader.items({}));
  }

  static Task<bool> yes() { co_return true; }

  Display* display_ = nullptr;
  X11Clipboard owner_;
  X11Clipboard clipboard_;
  X11ActiveWindow windows_;
  X11KeyStroke keys_;
  SystemClock clock_;
};

TEST_F(DictationPasteDesktopTest, PastesIntoTheEntryLetsGoOfHeldModifiersAndPutsTheClipboardBack) {
  AtspiAccessibilityService& accessibility = sharedAccessibility();
  test::FixtureApp app(test::fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(waitForWindow(app.pid()));
  ASSERT_TRUE(app.waitForLine("ready"));
  runUntil([] { return false; }, 500ms);  // the entry takes the focus

  DictationPasteInserter inserter(clipboard_, DictationPasteInserter::activateWindowOf(&windows_),
                                  DictationPasteInserter::typePasteChord(&keys_, [](std::optional<qint64>) { return false; }),
                                  DictationPasteInserter::focusedElementLooksPasteable(&accessibility), clock_);
  // The user still holds the hold-to-talk shortcut.
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  ASSERT_NE(heldModifiers(), 0u);
  EXPECT_EQ(runTask(inserter.insert("pasted words", app.pid(), {})), DictationInsertionOutcome::pasted);
  EXPECT_TRUE(runUntil([&] { return app.lines().contains("entry: pasted words"); }, 5s)) << app.lines().join('\n').toStdString();
  EXPECT_EQ(heldModifiers(), 0u);  // nothing stuck
  const auto after = clipboardNow();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
}

TEST_F(DictationPasteDesktopTest, AFocusedPushButtonLeavesTheTextOnTheClipboard) {
  AtspiAccessibilityService& accessibility = sharedAccessibility();
  test::FixtureApp app(test::fixturePath("kestrin-gtk-fixture"), {"--elements", "1", "--focus-last"});
  ASSERT_TRUE(waitForWindow(app.pid()));
  ASSERT_TRUE(app.waitForLine("ready"));
  runUntil([] { return false; }, 500ms);

  // The application shows up on the accessibility bus a moment after its window.
  std::optional<DesktopFocusedElementTraits> focused;
  for (int i = 0; i < 40 && !focused; ++i) {
    focused = runTask(accessibility.focusedElementTraits({}));
    if (!focused) runUntil([] { return false; }, 250ms);
  }
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->role, "AXButton");
  EXPECT_FALSE(focused->selectedTextSettable || focused->valueSettable);
  int keystrokes = 0;
  DictationPasteInserter inserter(
      clipboard_, DictationPasteInserter::activateWindowOf(&windows_),
      [&](std::optional<qint64>) {
        ++keystrokes;
        return true;
      },
      DictationPasteInserter::focusedElementLooksPasteable(&accessibility), clock_);
  EXPECT_EQ(runTask(inserter.insert("pasted words", app.pid(), {})), DictationInsertionOutcome::leftOnClipboard);
  EXPECT_EQ(keystrokes, 0);
  X11Clipboard reader;
  EXPECT_EQ(runTask(reader.plainText({})), std::optional<QString>("pasted words"));
}

TEST_F(DictationPasteDesktopTest, ATargetThatFetchesLateStillGetsTheTextAndTheOldClipboardComesBack) {
  X11Clipboard slowTarget;
  std::optional<QString> fetched;
  // The keystroke reaches a target that asks for the text half a second later, longer than any
  // fixed settling delay before a restore.
  DictationPasteInserter inserter(
      clipboard_, [](qint64) { return true; },
      [&](std::optional<qint64>) {
        QTimer::singleShot(500ms, [&] { spawn(readClipboardInto(&slowTarget, &fetched)); });
        return true;
      },
      [] { return DictationPasteDesktopTest::yes(); }, clock_);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(runTask(inserter.insert("late words", std::nullopt, {})), DictationInsertionOutcome::pasted);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
  EXPECT_EQ(fetched, std::optional<QString>("late words"));
  const auto after = clipboardNow();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
}

// Another program (xclip) takes the clipboard after the text went on it and before the target
// fetched it: the text is neither pasted nor on the clipboard any more, so it is not reported as
// copied, and the other program keeps the clipboard.
TEST_F(DictationPasteDesktopTest, AClipboardTakenBeforeThePasteIsNotReportedAsCopied) {
  const Atom clipboardAtom = XInternAtom(display_, "CLIPBOARD", False);
  QProcess other;
  DictationPasteInserter inserter(
      clipboard_, [](qint64) { return true; },
      [&](std::optional<qint64>) {
        const Window ours = XGetSelectionOwner(display_, clipboardAtom);
        other.start("xclip", {"-selection", "clipboard", "-i", "-quiet"});
        if (!other.waitForStarted(5000)) return false;
        other.write("taken by another program");
        other.closeWriteChannel();
        return runUntil([&] { return XGetSelectionOwner(display_, clipboardAtom) != ours; }, 10s);
      },
      [] { return DictationPasteDesktopTest::yes(); }, clock_);
  EXPECT_EQ(runTask(inserter.insert("dictated words", std::nullopt, {})), DictationInsertionOutcome::clipboardUnavailable);
  X11Clipboard reader;
  EXPECT_EQ(runTask(reader.plainText({})), std::optional<QString>("taken by another program"));
  other.kill();
  other.waitForFinished(5000);
}

// Dictation into GTK's password entry: while the paste is on, the clipboard offers the hint that
// clipboard managers honour (the types alone are read, as a manager does first, which is no
// fetch); the entry gets the text and the clipboard is handed back.
TEST_F(DictationPasteDesktopTest, APasswordFieldGetsTheTextAsASecretAndTheClipboardBack) {
  AtspiAccessibilityService& accessibility = sharedAccessibility();
  test::FixtureApp app(test::fixturePath("kestrin-gtk-fixture"), {"--text-fields"});
  ASSERT_TRUE(waitForWindow(app.pid()));
  ASSERT_TRUE(app.waitForLine("ready"));
  app.send("focus Password field");
  ASSERT_TRUE(app.waitForLine("focused Password field"));
  // The application shows up on the accessibility bus a moment after its window.
  ASSERT_TRUE(runUntil([&] { return runTask(accessibility.focusedField(std::nullopt, {})).password; }, 10s));

  QString typesOffered;
  const auto chord = DictationPasteInserter::typePasteChord(&keys_, [](std::optional<qint64>) { return false; });
  DictationPasteInserter inserter(
      clipboard_, DictationPasteInserter::activateWindowOf(&windows_),
      [&](std::optional<qint64> pid) {
        QProcess types;
        types.start("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
        types.waitForFinished(5000);
        typesOffered = QString::fromUtf8(types.readAllStandardOutput());
        return chord(pid);
      },
      DictationPasteInserter::focusedElementLooksPasteable(&accessibility), clock_, DictationPasteInserter::Delays{},
      DictationPasteInserter::focusedFieldIsPassword(&accessibility));
  EXPECT_EQ(runTask(inserter.insert("s3cret words", app.pid(), {})), DictationInsertionOutcome::pasted);
  EXPECT_TRUE(typesOffered.split('\n').contains("x-kde-passwordManagerHint")) << typesOffered.toStdString();
  EXPECT_TRUE(runUntil([&] { return app.lines().contains("password: s3cret words"); }, 5s)) << app.lines().join('\n').toStdString();
  const auto after = clipboardNow();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
}

}  // namespace
}  // namespace kestrin
