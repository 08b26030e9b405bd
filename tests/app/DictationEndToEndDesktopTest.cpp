// Both shortcuts end to end in the headless desktop, put together as the application does: XTest
// key holds, the XKB shortcut monitor, a flite phrase into the virtual microphone, pocketsphinx,
// the coordinator, and system dictation as src/app builds it with the pinned Codex CLI offline
// against the mock model (which cleans "what time is it" up to "What time is it.").

#include <gtest/gtest.h>

#include <QApplication>

#include "DictationDesktopRig.h"
#include "fakes/platform/FakeSpeechRecognizer.h"
#include "support/FixtureApp.h"
#include "support/QtPrinting.h"

namespace kestrin::test {
namespace {

using Inserted = KestrinAnalyticsEvent::SystemDictationInserted;
using Copied = KestrinAnalyticsEvent::SystemDictationCopiedToClipboard;
using Edited = KestrinAnalyticsEvent::SystemDictationEdited;
using NotCopied = KestrinAnalyticsEvent::SystemDictationClipboardUnavailable;

ClipboardItem earlierItem() {
  return {{"UTF8_STRING", QByteArray("copied earlier"), {}, 8}, {"text/html", QByteArray("<i>copied</i>"), {}, 8}};
}

class DictationEndToEndDesktopTest : public ::testing::Test {
 protected:
  explicit DictationEndToEndDesktopTest(bool clipboardReachable = true,
                                        std::shared_ptr<SpeechRecognizing> recognizer = std::make_shared<PocketsphinxSpeechRecognizer>())
      : rig(clipboardReachable, std::move(recognizer)) {}
  void SetUp() override {
    ASSERT_TRUE(rig.repoOk);
    rig.holdUntilDecoded = true;
    // Another program's clipboard, with two types; it must survive every paste.
    ASSERT_NE(runTask(owner.write({earlierItem()})), 0u);
    phrase = rig.phrase("time", "what time is it");
    ASSERT_FALSE(phrase.isEmpty());
  }
  void TearDown() override {
    rig.manager->sharedCodexAppServerExecutor().invalidateSession();
    runUntil([] { return false; }, 300ms);
  }
  // The focused element of the active window's application, as dictation finds it, when that
  // application is pid's.
  static DesktopFocusedField focusedIn(qint64 pid) {
    return runTask(dictationAccessibility()->focusedField(pid, {}));
  }
  // Starts the GTK fixture and waits until its window is active and the element it gives the
  // focus (its entry, or with --focus-last its last button) has it.
  std::unique_ptr<FixtureApp> gtkFixture(QStringList args = {}) {
    auto app = std::make_unique<FixtureApp>(fixturePath("kestrin-gtk-fixture"), args);
    EXPECT_TRUE(rig.waitForActive(app->pid()));
    EXPECT_TRUE(app->waitForLine("ready"));
    const QString role = args.contains("--focus-last") ? QStringLiteral("AXButton") : QStringLiteral("AXTextField");
    EXPECT_TRUE(runUntil([&] {
      const DesktopFocusedField focused = focusedIn(app->pid());
      return focused.element && focused.role == role;
    }, 30s)) << "no " << role.toStdString() << " has the focus";
    // GTK selects an entry's text when it takes the focus; a selection would make the speech an
    // edit instruction, so start from an empty entry.
    if (args.isEmpty()) {
      xdotool({"key", "ctrl+a", "BackSpace"});
      EXPECT_TRUE(app->waitForLine("entry:"));
    }
    return app;
  }
  static QString lines(const FixtureApp& app) { return app.lines().join('|'); }

  X11Clipboard owner;
  DictationDesktopRig rig;
  QString phrase;
};

// Tests of what happens after the words were heard: what pocketsphinx makes of the phrase played
// into the microphone (which varies with the load on the machine) is no part of them, so each hold
// is heard as the phrase's text; the keys, the microphone, the recorder and the coordinator are
// the real ones.
class DictationHeardDesktopTest : public DictationEndToEndDesktopTest {
 protected:
  explicit DictationHeardDesktopTest(bool clipboardReachable = true)
      : DictationHeardDesktopTest(clipboardReachable, std::make_shared<FakeSpeechRecognizer>()) {}
  DictationHeardDesktopTest(bool clipboardReachable, std::shared_ptr<FakeSpeechRecognizer> recognizer)
      : DictationEndToEndDesktopTest(clipboardReachable, recognizer), heard(std::move(recognizer)) {}
  std::shared_ptr<FakeSpeechRecognizer> heard;
};

TEST_F(DictationEndToEndDesktopTest, AHeldPhraseShowsRawThenCleanedAndTheClipboardIsAsBefore) {
  auto app = gtkFixture();
  ASSERT_TRUE(rig.dictate(phrase));
  ASSERT_TRUE(app->waitForLine("entry: what time is it", 20s)) << lines(*app).toStdString();
  ASSERT_TRUE(app->waitForLine("entry: What time is it.", 60s)) << lines(*app).toStdString();
  ASSERT_TRUE(rig.waitForDictations(1));
  const auto inserted = rig.analytics.last<Inserted>();
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->replacement, "replaced");
  EXPECT_FALSE(inserted->usedFallbackText);
  EXPECT_GT(inserted->rawVisibleMs, 0);
  const auto after = rig.clipboardItems();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
  // The raw text was replaced, not added to.
  EXPECT_EQ(app->lines().last(), "entry: What time is it.");
  EXPECT_EQ(rig.manager->runStatus(), KestrinRunStatus::idle());
}

TEST_F(DictationEndToEndDesktopTest, SpeechOverASelectionRewritesIt) {
  auto app = gtkFixture();
  xdotool({"type", "--delay", "20", "good morning"});
  ASSERT_TRUE(app->waitForLine("entry: good morning")) << lines(*app).toStdString();
  xdotool({"key", "ctrl+a"});
  ASSERT_TRUE(runUntil([&] {
    const DesktopFocusedField focused = focusedIn(app->pid());
    return focused.element &&
           runTask(dictationAccessibility()->fieldText(*focused.element, {})).selectedText == "good morning";
  }, 30s)) << "the entry's text was never selected";
  const QString instruction = rig.phrase("upper", "capital letters");
  ASSERT_TRUE(rig.dictate(instruction));
  ASSERT_TRUE(app->waitForLine("entry: GOOD MORNING", 60s)) << lines(*app).toStdString();
  ASSERT_TRUE(rig.waitForDictations(1));
  const auto edited = rig.analytics.last<Edited>();
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->outcome, "applied");
  EXPECT_EQ(edited->selectedCharacters, 12);
  const auto after = rig.clipboardItems();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
}

TEST_F(DictationHeardDesktopTest, AFocusedPushButtonGetsTheToastAndTheTextOnTheClipboard) {
  heard->hearsEveryRunAs = QStringLiteral("what time is it");
  auto app = gtkFixture({"--elements", "1", "--focus-last"});
  ASSERT_TRUE(rig.dictate(phrase));
  ASSERT_TRUE(runUntil([&] { return rig.toast.isShown(); }, 20s));
  EXPECT_EQ(rig.toast.text(), "Copied to clipboard");
  // KESTRIN_SCREENSHOT_DIR set: the screen with the toast, to look at.
  if (const QString dir = qEnvironmentVariable("KESTRIN_SCREENSHOT_DIR"); !dir.isEmpty())
    QProcess::execute("import", {"-window", "root", dir + "/dictation-toast.png"});
  ASSERT_TRUE(rig.waitForDictations(1));
  const auto copied = rig.analytics.last<Copied>();
  ASSERT_TRUE(copied);
  // The cleaned text took the raw text's place on the clipboard.
  EXPECT_EQ(copied->replacement, "replaced");
  EXPECT_EQ(rig.clipboardText(), std::optional<QString>("What time is it."));
  EXPECT_FALSE(lines(*app).contains("entry:")) << lines(*app).toStdString();
  EXPECT_FALSE(lines(*app).contains("clicked")) << lines(*app).toStdString();
}

// Dictation whose clipboard cannot be taken: nothing is pasted, and neither the toast nor the
// analytics event says the text was copied.
class DictationWithoutClipboardDesktopTest : public DictationHeardDesktopTest {
 protected:
  DictationWithoutClipboardDesktopTest() : DictationHeardDesktopTest(false) {}
};

TEST_F(DictationWithoutClipboardDesktopTest, TheTextIsReportedAsNeitherPastedNorCopied) {
  heard->hearsEveryRunAs = QStringLiteral("what time is it");
  auto app = gtkFixture();
  ASSERT_TRUE(rig.dictate(phrase));
  ASSERT_TRUE(runUntil([&] { return rig.toast.isShown(); }, 20s));
  EXPECT_EQ(rig.toast.text(), "Couldn't paste or copy the text");
  if (const QString dir = qEnvironmentVariable("KESTRIN_SCREENSHOT_DIR"); !dir.isEmpty())
    QProcess::execute("import", {"-window", "root", dir + "/dictation-toast-not-copied.png"});
  ASSERT_TRUE(rig.waitForDictations(1));
  EXPECT_FALSE(rig.analytics.last<Copied>());
  const auto notCopied = rig.analytics.last<NotCopied>();
  ASSERT_TRUE(notCopied);
  EXPECT_EQ(notCopied->replacement, "kept_check_failed");
  EXPECT_FALSE(lines(*app).contains("what time")) << lines(*app).toStdString();
  // The other program's clipboard is as it was.
  const auto after = rig.clipboardItems();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
}

TEST_F(DictationHeardDesktopTest, FocusMovedToAnotherAppBeforeTheCleanUpKeepsTheRawText) {
  heard->hearsEveryRunAs = QStringLiteral("what time is it");
  auto other = std::make_unique<FixtureApp>(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(rig.waitForActive(other->pid()));
  ASSERT_TRUE(other->waitForLine("ready"));
  auto app = gtkFixture();
  // The clean-up answers only once the focus move has been seen, however loaded the machine.
  rig.holdTheCleanUp();
  ASSERT_TRUE(rig.dictate(phrase));
  // The raw text lands; the user switches to the other window before the clean-up is back.
  ASSERT_TRUE(app->waitForLine("entry: what time is it", 20s)) << lines(*app).toStdString();
  ASSERT_TRUE(runUntil([&] { return rig.cleanUpWaiting(); }, 20s));
  ASSERT_TRUE(rig.activate(other->pid()));
  ASSERT_TRUE(rig.waitForActive(other->pid()));
  rig.releaseTheCleanUp();
  ASSERT_TRUE(rig.waitForDictations(1));
  const auto inserted = rig.analytics.last<Inserted>();
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->replacement, "kept_check_failed");
  runUntil([] { return false; }, 1s);
  EXPECT_EQ(app->lines().last(), "entry: what time is it") << lines(*app).toStdString();
  EXPECT_FALSE(lines(*other).contains("entry:")) << lines(*other).toStdString();
  // Focus stayed where the user put it.
  EXPECT_TRUE(rig.waitForActive(other->pid(), 1s));
  const auto after = rig.clipboardItems();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], earlierItem());
}

TEST_F(DictationHeardDesktopTest, ASpokenCommandHeldWithControlAltRunsAsARequest) {
  heard->hearsEveryRunAs = QStringLiteral("what is the git status");
  const QString command = rig.phrase("status", "what is the git status");
  ASSERT_TRUE(rig.holdAndSay({"Control_L", "Alt_L"}, command));
  ASSERT_TRUE(runUntil(
      [&] {
        const auto& entries = rig.manager->conversation().entries();
        return entries.size() >= 2 && entries.back().role == ConversationEntry::Role::assistant &&
               !rig.manager->currentTurnToken();
      },
      60s));
  const auto& entries = rig.manager->conversation().entries();
  EXPECT_TRUE(entries.front().text.contains("status")) << entries.front().text.toStdString();
  EXPECT_TRUE(entries.back().text.contains("draft.md")) << entries.back().text.toStdString();
  EXPECT_EQ(rig.manager->runStatus(), KestrinRunStatus::finished(true));
  // No dictation ran.
  EXPECT_EQ(rig.analytics.dictationsFinished(), 0);
}

}  // namespace
}  // namespace kestrin::test
