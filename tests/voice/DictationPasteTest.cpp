// The paste inserter's rules over a clipboard in memory: which focused elements get a paste, the
// snapshot and its restore, the swap of the raw text for the cleaned one, and the order of an
// insert (load, decide, activate, keystroke, wait for the fetch, restore).

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/platform/FakeClipboard.h"
#include "support/SystemClock.h"
#include "support/TaskOutcome.h"
#include "voice/dictation/DictationPasteInserter.h"
#include "voice/dictation/DictationPasteTargetHeuristic.h"
#include "voice/dictation/DictationPasteboardSnapshot.h"
#include "voice/dictation/DictationPasteboardSwap.h"

namespace kestrin {
namespace {

using test::FakeClipboard;
using test::runTask;

// Wraps plainTextClipboardItem so each case builds a one-item text clipboard in a single call; the
// tests compare against this same helper, so whatever entries it yields are what "text" means
// here.
ClipboardItem textItem(const QString& text) { return plainTextClipboardItem(text); }

// An item with two entries and no text type, for a clipboard that holds something yet has no text
// to match against or swap.
ClipboardItem imageItem() {
  return {{"image/png", QByteArray("\x89PNG-bytes", 10), {}, 8}, {"image/bmp", QByteArray("BM-bytes"), {}, 8}};
}

// The cases together give the rule: with no focused element, or when selected text or value is
// settable, a paste is tried; it is skipped only when the role is one of the non-editable names
// and nothing is settable.
TEST(DictationPasteTargetHeuristic, SkipsOnlyNonEditableRolesWithNothingSettable) {
  struct Case {
    const char* what;
    std::optional<QString> role;
    bool selectedTextSettable, valueSettable, hasFocusedElement, expected;
  };
  // "AXGroup" and "AXWebArea" show that a role in neither set is still tried. "axbutton" shows
  // that a lower-case name misses the non-editable set.
  const Case cases[] = {
      {"no focused element", std::nullopt, false, false, false, true},
      {"button with a settable value", "AXButton", false, true, true, true},
      {"button with settable selected text", "AXButton", true, false, true, true},
      {"button with nothing settable", "AXButton", false, false, true, false},
      {"window with nothing settable", "AXWindow", false, false, true, false},
      {"menu item with nothing settable", "AXMenuItem", false, false, true, false},
      {"dock item, the last of the set", "AXDockItem", false, false, true, false},
      {"no role", std::nullopt, false, false, true, true},
      {"text field with nothing settable", "AXTextField", false, false, true, true},
      {"web area", "AXWebArea", false, false, true, true},
      {"a role named in neither set", "AXGroup", false, false, true, true},
      {"role names are compared with case", "axbutton", false, false, true, true},
  };
  // The case text is streamed into each failure, so a wrong answer names the case that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(DictationPasteTargetHeuristic::shouldAttemptPaste(c.role, c.selectedTextSettable, c.valueSettable,
                                                                c.hasFocusedElement),
              c.expected)
        << c.what;
  }
  // Pins the sizes of both role sets at 6 and 23, so adding or removing a role name fails here
  // until the count is updated.
  EXPECT_EQ(DictationPasteTargetHeuristic::clearlyEditableRoles.size(), 6);
  EXPECT_EQ(DictationPasteTargetHeuristic::clearlyNonEditableRoles.size(), 23);
}

// A snapshot keeps every item in order, image entries included. Restoring an empty snapshot also
// clears what was written since, instead of leaving it in place.
TEST(DictationPasteboardSnapshot, RestoresEveryItemInOrderAndAnEmptyClipboardStaysEmpty) {
  FakeClipboard clipboard;
  clipboard.copy({textItem("before"), imageItem()});
  auto snapshot = runTask(DictationPasteboardSnapshot::capture(&clipboard, {}));
  ASSERT_EQ(snapshot.size(), 2u);
  runTask(clipboard.write({textItem("other")}));
  // Only checks that restore reports a non-zero result for a snapshot with items.
  EXPECT_NE(runTask(DictationPasteboardSnapshot::restore(snapshot, &clipboard)), 0u);
  EXPECT_EQ(clipboard.contents, (std::vector<ClipboardItem>{textItem("before"), imageItem()}));

  clipboard.copy({});
  auto empty = runTask(DictationPasteboardSnapshot::capture(&clipboard, {}));
  EXPECT_TRUE(empty.empty());
  runTask(clipboard.write({textItem("other")}));
  // Capture saw nothing, so restore must remove the "other" text written after the capture.
  runTask(DictationPasteboardSnapshot::restore(empty, &clipboard));
  EXPECT_TRUE(clipboard.contents.empty());
}

// Within one item, a type that appears twice keeps its first position but takes the later data:
// three entries become two, and entry 0 holds "<i>two</i>".
TEST(DictationPasteboardSnapshot, ALaterRepetitionOfATypeReplacesTheEarlierOne) {
  FakeClipboard clipboard;
  clipboard.copy({{{"text/html", "<b>one</b>", {}, 8}, {"STRING", "x", {}, 8}, {"text/html", "<i>two</i>", {}, 8}}});
  auto snapshot = runTask(DictationPasteboardSnapshot::capture(&clipboard, {}));
  ASSERT_EQ(snapshot.size(), 1u);
  ASSERT_EQ(snapshot[0].size(), 2u);
  EXPECT_EQ(snapshot[0][0].data, QByteArray("<i>two</i>"));
}

// The swap happens only while the clipboard's text equals the raw transcript. Text the user copied
// since, or an item with no text at all, is left alone.
TEST(DictationPasteboardSwap, SwapsOnlyWhileTheRawTextIsStillThere) {
  FakeClipboard clipboard;
  clipboard.copy({textItem("raw text")});
  EXPECT_TRUE(runTask(DictationPasteboardSwap::swapIfStillRaw("raw text", "Raw text.", &clipboard)));
  EXPECT_EQ(clipboard.text(), "Raw text.");

  clipboard.copy({textItem("something the user copied")});
  EXPECT_FALSE(runTask(DictationPasteboardSwap::swapIfStillRaw("raw text", "Raw text.", &clipboard)));
  EXPECT_EQ(clipboard.text(), "something the user copied");

  clipboard.copy({imageItem()});
  EXPECT_FALSE(runTask(DictationPasteboardSwap::swapIfStillRaw("raw text", "Raw text.", &clipboard)));
  EXPECT_EQ(clipboard.contents, std::vector<ClipboardItem>{imageItem()});
  // The three copy calls are not counted as writes, so this single write is the first swap, and
  // the two refused swaps wrote nothing.
  EXPECT_EQ(clipboard.writes, 1);
}

// An inserter over the fake clipboard whose closures record what they were asked.
struct InserterRig {
  // The inserter holds this clipboard, so the fake's flags set by a test (fetches, refuseWrites,
  // onWait) steer each insert.
  FakeClipboard clipboard;
  SystemClock clock;
  // The pid of each activation request, in order. It stays empty when no target process is given
  // or the clipboard could not be taken.
  std::vector<qint64> activated;
  // One entry per paste keystroke, holding the pid it was aimed at; its size tells whether the
  // keystroke step was reached.
  std::vector<std::optional<qint64>> keystrokes;
  // Taken inside the keystroke closure, so a test sees what was offered for pasting even though
  // the clipboard is restored afterwards.
  QString textAtKeystroke;
  std::vector<ClipboardItem> itemsAtKeystroke;
  // The answer of the paste-target decision closure; false makes the inserter skip the keystroke.
  bool attempt = true;
  // The answer to the password-field question asked of the last closure; true makes the inserter
  // add the password-manager hint.
  bool secret = false;
  // What the keystroke closure reports; false stands for a keystroke that could not be typed.
  bool keystrokeTyped = true;
  // The 3000 ms given as the third delay reappears as the fake's single wait limit, so it is the
  // bound on waiting for the target to fetch the text.
  DictationPasteInserter inserter{clipboard,
                                  [this](qint64 pid) {
                                    activated.push_back(pid);
                                    return false;  // a failed activation does not stop the paste
                                  },
                                  [this](std::optional<qint64> pid) {
                                    keystrokes.push_back(pid);
                                    textAtKeystroke = clipboard.text();
                                    itemsAtKeystroke = clipboard.contents;
                                    return keystrokeTyped;
                                  },
                                  [this] { return decide(attempt); },
                                  clock,
                                  DictationPasteInserter::Delays{std::chrono::milliseconds(1),
                                                                 std::chrono::milliseconds(1),
                                                                 std::chrono::milliseconds(3000)},
                                  [this](std::optional<qint64>) { return decide(secret); }};

  // Wraps a plain bool in a Task, because the inserter awaits the decision and secret closures.
  static Task<bool> decide(bool answer) { co_return answer; }
  // Drives the insert coroutine to its end, so each test reads the finished outcome and the rig's
  // records without awaiting.
  DictationInsertionOutcome insert(const QString& text, std::optional<qint64> pid) {
    return runTask(inserter.insert(text, pid, {}));
  }
};

// Text for a password field is offered with the hint clipboard managers honour, and the
// clipboard is handed back once the target has fetched it; other text carries no hint.
TEST(DictationPasteInserter, APasswordGoesOnTheClipboardAsASecret) {
  // Both values run in one test, so the offered item and the restored clipboard are checked with
  // and without the hint.
  for (const bool secret : {true, false}) {
    SCOPED_TRACE(secret ? "password field" : "other field");
    InserterRig rig;
    rig.secret = secret;
    rig.clipboard.copy({textItem("before")});
    EXPECT_EQ(rig.insert("hunter2", 4242), DictationInsertionOutcome::pasted);
    ASSERT_EQ(rig.itemsAtKeystroke.size(), 1u);
    const ClipboardItem& offered = rig.itemsAtKeystroke[0];
    // The hint is looked for by type among the entries of the one item offered at the keystroke.
    const auto hint = std::find_if(offered.begin(), offered.end(),
                                   [](const ClipboardEntry& e) { return e.type == "x-kde-passwordManagerHint"; });
    // The hint is present exactly when the field was reported as secret, and its data is the
    // literal "secret".
    EXPECT_EQ(hint != offered.end(), secret);
    if (hint != offered.end()) {
      EXPECT_EQ(hint->data, QByteArray("secret"));
    }
    EXPECT_EQ(rig.textAtKeystroke, "hunter2");
    // In both cases the item copied before the insert is back once the fake reports the fetch.
    EXPECT_EQ(rig.clipboard.contents, std::vector<ClipboardItem>{textItem("before")});
  }
}

// Traces the full order: one activation of 4242, one keystroke aimed at 4242 while the clipboard
// held the dictated text, one fetch wait bounded at 3000 ms, then both earlier items put back in
// order.
TEST(DictationPasteInserter, PastesThenPutsBackEveryItemOnceTheTargetFetchedTheText) {
  InserterRig rig;
  rig.clipboard.copy({textItem("before"), imageItem()});
  EXPECT_EQ(rig.insert("hello there", 4242), DictationInsertionOutcome::pasted);
  EXPECT_EQ(rig.activated, std::vector<qint64>{4242});
  ASSERT_EQ(rig.keystrokes.size(), 1u);
  EXPECT_EQ(rig.keystrokes[0], std::optional<qint64>(4242));
  EXPECT_EQ(rig.textAtKeystroke, "hello there");
  EXPECT_EQ(rig.clipboard.contents, (std::vector<ClipboardItem>{textItem("before"), imageItem()}));
  EXPECT_EQ(rig.clipboard.waitLimits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
}

// With no pid the activation step is skipped, and the keystroke is still sent, carrying nullopt as
// its target.
TEST(DictationPasteInserter, WithoutATargetProcessNothingIsActivated) {
  InserterRig rig;
  EXPECT_EQ(rig.insert("hello", std::nullopt), DictationInsertionOutcome::pasted);
  EXPECT_TRUE(rig.activated.empty());
  ASSERT_EQ(rig.keystrokes.size(), 1u);
  EXPECT_EQ(rig.keystrokes[0], std::nullopt);
  // An empty clipboard before the paste is empty again afterwards.
  EXPECT_TRUE(rig.clipboard.contents.empty());
}

// In every case the dictated text stays on the clipboard. In the first case the decision comes
// before any keystroke, so none is sent, but the text has already been written.
TEST(DictationPasteInserter, LeavesTheTextOnTheClipboardWhenNoPasteIsMadeOrTaken) {
  struct Case {
    const char* what;
    bool attempt, keystrokeTyped, fetches;
    std::size_t keystrokes;
  };
  const Case cases[] = {
      {"the focused element takes no text", false, true, true, 0},
      {"the keystroke could not be typed", true, false, true, 1},
      {"the target never fetched the text", true, true, false, 1},
  };
  for (const Case& c : cases) {
    InserterRig rig;
    rig.attempt = c.attempt;
    rig.keystrokeTyped = c.keystrokeTyped;
    // With fetches false the fake never reports that the target read the text, so the wait ends
    // without a restore.
    rig.clipboard.fetches = c.fetches;
    rig.clipboard.copy({textItem("before")});
    EXPECT_EQ(rig.insert("dictated", 7), DictationInsertionOutcome::leftOnClipboard) << c.what;
    EXPECT_EQ(rig.clipboard.text(), "dictated") << c.what;
    EXPECT_EQ(rig.keystrokes.size(), c.keystrokes) << c.what;
  }
}

// A clipboard that cannot be taken: nothing is pasted (the keystroke would paste whatever another
// program holds there), and the outcome says the text is not on the clipboard.
TEST(DictationPasteInserter, AClipboardThatCannotBeTakenIsNotReportedAsHoldingTheText) {
  // Writes are refused, so the text never reaches the clipboard. Activation and the keystroke are
  // both skipped, and the earlier "before" is untouched.
  InserterRig rig;
  rig.clipboard.copy({textItem("before")});
  rig.clipboard.refuseWrites = true;
  EXPECT_EQ(rig.insert("dictated", 7), DictationInsertionOutcome::clipboardUnavailable);
  EXPECT_TRUE(rig.keystrokes.empty());
  EXPECT_TRUE(rig.activated.empty());
  EXPECT_EQ(rig.clipboard.text(), "before");
}

TEST(DictationPasteInserter, WhatSomeoneCopiedMeanwhileIsNotOverwritten) {
  InserterRig rig;
  rig.clipboard.copy({textItem("before")});
  // The target fetched the text, and the user copied something before the restore.
  rig.clipboard.onWait = [&] { rig.clipboard.copy({textItem("copied meanwhile")}); };
  rig.clipboard.fetches = true;
  const auto outcome = rig.insert("dictated", 7);
  EXPECT_EQ(rig.clipboard.text(), "copied meanwhile");
  // The fake reports no fetch once the write is gone: the text is not the inserter's to put back,
  // and it is not on the clipboard either, so it is not reported as copied.
  EXPECT_EQ(outcome, DictationInsertionOutcome::clipboardUnavailable);
}

}  // namespace
}  // namespace kestrin
