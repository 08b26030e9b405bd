// The dictation controller over fakes of every collaborator: which presses start a run, the three
// ways a transcript reaches the target, what each ends with (toast, clipboard, analytics), and the
// runs that end without a transcript or get one too late.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Sleep.h"
#include "support/Spawn.h"
#include "fakes/voice/FakeSelectionEditor.h"
#include "voice/dictation/DictationTextFormatting.h"
#include "voice/dictation/DictationTextInserting.h"
#include "voice/dictation/DictationTextReplacing.h"
#include "voice/dictation/SystemDictationController.h"
#include "voice/dictation/SystemDictationListening.h"

namespace kestrin {
namespace {

using test::drainEvents;
using test::FakeSelectionEditor;
using Outcome = DictationInsertionOutcome;
using Prep = DictationPastePreparationOutcome;
using Event = SystemDictationAnalyticsEvent;

// startListening completes at once, so after drainEvents the hold counts as in progress. It keeps
// the submit and hold-ended callbacks of the latest start for finish to call.
class FakeListener final : public SystemDictationListening {
 public:
  bool inProgress = false;
  int starts = 0;
  int stops = 0;
  TextHandler submit;
  std::function<void()> ended;

  bool isDictationInProgress() const override { return inProgress; }
  Task<void> startListening(TextHandler, TextHandler submitDraftText, std::function<void()> holdEnded,
                            std::stop_token) override {
    ++starts;
    inProgress = true;
    submit = std::move(submitDraftText);
    ended = std::move(holdEnded);
    co_return;
  }
  void stopListening() override { ++stops; }
  // The recorder finalised the hold: its transcript (if any), then the end.
  void finish(const std::optional<QString>& transcript) {
    inProgress = false;
    if (transcript && submit) submit(*transcript);
    if (ended) ended();
  }
};

// Both format calls record what they were asked and return the same answer. With a delay, they
// finish only once the test advances the manual clock by that much.
class FakeFormatter final : public DictationTextFormatting {
 public:
  explicit FakeFormatter(ManualClock& clock) : clock(clock) {}
  ManualClock& clock;
  DictationFormatterResult answer = DictationFormatterResult::formatted("Hello there.");
  Clock::Duration delay{0};
  std::vector<QString> asked;
  int prewarms = 0;

  Task<DictationFormatterResult> format(QString transcript, std::optional<DictationAppContext>,
                                        std::stop_token token) override {
    asked.push_back(transcript);
    if (delay.count() > 0) co_await sleepFor(clock, delay, token);
    co_return answer;
  }
  Task<DictationFormatterResult> formatEdit(QString instruction, QString, std::optional<DictationAppContext>,
                                            std::stop_token token) override {
    asked.push_back(instruction);
    if (delay.count() > 0) co_await sleepFor(clock, delay, token);
    co_return answer;
  }
  void prewarm() override { ++prewarms; }
};

// Each paste takes the next queued outcome and records the text and target pid, so tests can check
// which process each paste went to.
class FakeInserter final : public DictationTextInserting {
 public:
  std::deque<Outcome> outcomes;  // one per paste; pasted when empty
  std::vector<std::pair<QString, std::optional<qint64>>> pastes;
  Task<Outcome> insert(QString text, std::optional<qint64> pid, std::stop_token) override {
    pastes.emplace_back(text, pid);
    Outcome o = Outcome::pasted;
    if (!outcomes.empty()) {
      o = outcomes.front();
      outcomes.pop_front();
    }
    co_return o;
  }
};

// Returns a fixed preparation and password answer; prepares counts how often the raw text was
// looked up for replacement.
class FakeReplacer final : public DictationTextReplacing {
 public:
  Prep preparation = Prep::selectionReady;
  bool password = false;
  int prepares = 0;
  Task<Prep> prepareRawForPaste(QString, QString, std::optional<qint64>, std::stop_token) override {
    ++prepares;
    co_return preparation;
  }
  Task<bool> isPasswordField(std::optional<qint64>, std::stop_token) override { co_return password; }
};

// The defaults give the smooth path: starting allowed, raw text first, edit mode on, clipboard
// working, and pid 4242 in front.
struct Fixture {
  ManualClock clock;
  FakeListener listener;
  FakeFormatter formatter{clock};
  FakeInserter inserter;
  FakeReplacer replacer;
  FakeSelectionEditor selectionEditor;
  bool canStart = true;
  bool rawFirst = true;
  bool editMode = true;
  bool swapAnswer = true;
  bool clipboardWorks = true;  // false: the clipboard cannot be taken
  std::optional<qint64> frontmostPid = 4242;
  std::vector<QString> huds;
  std::vector<QString> clipboard;
  std::vector<Event> events;
  std::vector<QString> statusSteps;  // "show", "hide", "finish"
  std::unique_ptr<SystemDictationController> controller;

  static Task<bool> answered(bool answer) { co_return answer; }

  Fixture() {
    SystemDictationController::Closures c;
    // Both clipboard closures record text only when they succeed, so the clipboard vector lists
    // only text that really landed there.
    c.swapClipboard = [this](QString, QString cleaned, std::stop_token) {
      if (swapAnswer) clipboard.push_back(cleaned);
      return answered(swapAnswer);
    };
    c.copyToClipboard = [this](QString t) {
      if (clipboardWorks) clipboard.push_back(t);
      return answered(clipboardWorks);
    };
    c.rawInsertFirstEnabled = [this] { return rawFirst; };
    c.editModeEnabled = [this] { return editMode; };
    c.presentHUD = [this](const QString& t) { huds.push_back(t); };
    c.trackAnalytics = [this](const Event& e) { events.push_back(e); };
    c.showOverlay = [this] { statusSteps.push_back("show"); };
    c.hideOverlay = [this] { statusSteps.push_back("hide"); };
    c.markSessionFinished = [this] { statusSteps.push_back("finish"); };
    c.frontmostProcessID = [this] { return frontmostPid; };
    // The app in front is always the same mail client, which the controller reports as the "email"
    // category.
    c.frontmostAppContext = [] {
      return std::optional<DictationAppContext>(DictationAppContext{QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")});
    };
    c.canStartSession = [this] { return canStart; };
    controller = std::make_unique<SystemDictationController>(listener, formatter, inserter, replacer, selectionEditor,
                                                             std::move(c), clock);
  }

  // A whole hold: press, release, and the recorder's transcript.
  void dictate(const std::optional<QString>& transcript) {
    controller->handlePressed();
    drainEvents();
    controller->handleReleased();
    listener.finish(transcript);
    drainEvents();
  }
  std::vector<QString> pastedTexts() const {
    std::vector<QString> out;
    for (const auto& p : inserter.pastes) out.push_back(p.first);
    return out;
  }
};

// A refused press reaches neither the listener nor the overlay nor analytics, and the release that
// follows it does nothing either.
TEST(SystemDictationController, RefusedPressesChangeNothing) {
  struct Case {
    const char* name;
    bool canStart;
    bool recorderBusy;
  };
  for (const Case& tc : {Case{"a request or approval is active", false, false}, Case{"the recorder is busy", true, true}}) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    f.canStart = tc.canStart;
    f.listener.inProgress = tc.recorderBusy;
    f.controller->handlePressed();
    f.controller->handleReleased();
    drainEvents();
    EXPECT_TRUE(f.events.empty());
    EXPECT_TRUE(f.statusSteps.empty());
    EXPECT_EQ(f.listener.starts, 0);
    EXPECT_EQ(f.listener.stops, 0);
  }
}

// Raw text is pasted first and the cleaned text then replaces it. The replacement word records
// which branch ran: unverified raw text or a refused cleaned paste keeps the raw text, a formatter
// echo is "kept_identical", and a refused raw paste swaps the clipboard.
TEST(SystemDictationController, RawFirstOutcomes) {
  struct Case {
    const char* name;
    Outcome rawOutcome;
    DictationFormatterResult format;
    Prep preparation;
    Outcome cleanedOutcome;
    bool swap;
    std::vector<QString> pasted;
    QString replacement;
    bool copiedEvent;
    std::vector<QString> huds;
    std::vector<QString> clipboard;
  };
  const QString raw = QStringLiteral("hello there");
  const QString clean = QStringLiteral("Hello there.");
  const std::vector<Case> cases = {
      {"cleaned text replaces the raw paste", Outcome::pasted, DictationFormatterResult::formatted(clean),
       Prep::selectionReady, Outcome::pasted, true, {raw, clean}, "replaced", false, {}, {}},
      {"raw text no longer found", Outcome::pasted, DictationFormatterResult::formatted(clean), Prep::unverified,
       Outcome::pasted, true, {raw}, "kept_check_failed", false, {}, {}},
      {"cleaned paste refused: raw stays, no toast", Outcome::pasted, DictationFormatterResult::formatted(clean),
       Prep::selectionReady, Outcome::leftOnClipboard, true, {raw, clean}, "kept_check_failed", false, {}, {}},
      {"clean-up equals the transcript", Outcome::pasted, DictationFormatterResult::formatted(raw),
       Prep::selectionReady, Outcome::pasted, true, {raw}, "kept_identical", false, {}, {}},
      {"clean-up failed", Outcome::pasted, DictationFormatterResult::fallback("turn_failed"), Prep::selectionReady,
       Outcome::pasted, true, {raw}, "kept_format_fallback", false, {}, {}},
      {"raw paste refused, clipboard swapped", Outcome::leftOnClipboard, DictationFormatterResult::formatted(clean),
       Prep::selectionReady, Outcome::pasted, true, {raw}, "replaced", true, {"Copied to clipboard"}, {clean}},
      {"raw paste refused, clipboard changed meanwhile", Outcome::leftOnClipboard,
       DictationFormatterResult::formatted(clean), Prep::selectionReady, Outcome::pasted, false, {raw},
       "kept_check_failed", true, {"Copied to clipboard"}, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    // The first outcome is for the raw paste and the second for the cleaned one; cases that stop
    // after the raw paste leave the second unused.
    f.inserter.outcomes = {tc.rawOutcome, tc.cleanedOutcome};
    f.formatter.answer = tc.format;
    f.replacer.preparation = tc.preparation;
    f.swapAnswer = tc.swap;
    f.dictate(raw);
    EXPECT_EQ(f.pastedTexts(), tc.pasted);
    EXPECT_EQ(f.huds, tc.huds);
    EXPECT_EQ(f.clipboard, tc.clipboard);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Event::Started>(f.events[0].value));
    if (tc.copiedEvent) {
      ASSERT_TRUE(std::holds_alternative<Event::CopiedToClipboard>(f.events[1].value));
      EXPECT_EQ(std::get<Event::CopiedToClipboard>(f.events[1].value).replacement, tc.replacement);
    } else {
      ASSERT_TRUE(std::holds_alternative<Event::Inserted>(f.events[1].value));
      const auto& e = std::get<Event::Inserted>(f.events[1].value);
      EXPECT_EQ(e.replacement, tc.replacement);
      EXPECT_EQ(e.appCategory, "email");
      EXPECT_EQ(e.usedFallbackText, tc.format.isFallback());
    }
    // Every case shows the overlay, hides it at release and marks the session finished last.
    EXPECT_EQ(f.statusSteps, (std::vector<QString>{"show", "hide", "finish"}));
    EXPECT_FALSE(f.controller->isPipelineBusy());
    // Every paste goes to the pid captured at the press.
    for (const auto& p : f.inserter.pastes) EXPECT_EQ(p.second, std::optional<qint64>(4242));
  }
}

// With raw-first off there is a single paste of the formatted text. The replacement word is
// "legacy_disabled", no raw text was ever visible, and only a refused paste brings the toast.
TEST(SystemDictationController, CleanUpFirstPastesOnlyTheResult) {
  for (Outcome outcome : {Outcome::pasted, Outcome::leftOnClipboard}) {
    Fixture f;
    f.rawFirst = false;
    f.inserter.outcomes = {outcome};
    f.dictate(QStringLiteral("hello there"));
    EXPECT_EQ(f.pastedTexts(), (std::vector<QString>{"Hello there."}));
    ASSERT_EQ(f.events.size(), 2u);
    if (outcome == Outcome::pasted) {
      const auto& e = std::get<Event::Inserted>(f.events[1].value);
      EXPECT_EQ(e.replacement, "legacy_disabled");
      EXPECT_EQ(e.rawVisibleMs, 0);
      EXPECT_TRUE(f.huds.empty());
    } else {
      EXPECT_EQ(std::get<Event::CopiedToClipboard>(f.events[1].value).replacement, "legacy_disabled");
      EXPECT_EQ(f.huds, (std::vector<QString>{"Copied to clipboard"}));
    }
  }
}

// The spoken words become an edit instruction for the 7-character selection. The formatter is
// asked only the instruction, and the outcome word and toasts follow the preparation, the paste
// and the answer.
TEST(SystemDictationController, EditModeOutcomes) {
  struct Case {
    const char* name;
    DictationFormatterResult answer;
    Prep preparation;
    Outcome paste;
    QString outcome;
    std::vector<QString> huds;
    std::vector<QString> clipboard;
  };
  const QString selected = QStringLiteral("bonjour");
  const std::vector<Case> cases = {
      {"applied", DictationFormatterResult::formatted("hello"), Prep::selectionReady, Outcome::pasted, "applied",
       {"Editing…"}, {}},
      {"selection changed meanwhile", DictationFormatterResult::formatted("hello"), Prep::unverified, Outcome::pasted,
       "copied_to_clipboard", {"Editing…", "Copied to clipboard"}, {"hello"}},
      {"paste refused", DictationFormatterResult::formatted("hello"), Prep::selectionReady, Outcome::leftOnClipboard,
       "copied_to_clipboard", {"Editing…", "Copied to clipboard"}, {}},
      {"edit turn failed", DictationFormatterResult::fallback("empty_output"), Prep::selectionReady, Outcome::pasted,
       "format_fallback", {"Editing…", "Edit failed"}, {}},
      {"no change", DictationFormatterResult::formatted(selected), Prep::selectionReady, Outcome::pasted, "no_change",
       {"Editing…", "No changes"}, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    f.selectionEditor.selection = DictationSelectionSnapshot{selected, {0, selected.size()}};
    f.selectionEditor.preparation = tc.preparation;
    f.formatter.answer = tc.answer;
    f.inserter.outcomes = {tc.paste};
    // The instruction length counts characters, not UTF-16 units, so the emoji counts once.
    f.dictate(QStringLiteral("make it nicer 👍"));  // 15 characters, 16 UTF-16 units
    EXPECT_EQ(f.huds, tc.huds);
    EXPECT_EQ(f.clipboard, tc.clipboard);
    ASSERT_EQ(f.events.size(), 2u);
    const auto& e = std::get<Event::Edited>(f.events[1].value);
    EXPECT_EQ(e.outcome, tc.outcome);
    EXPECT_EQ(e.selectedCharacters, 7);
    EXPECT_EQ(e.instructionCharacters, 15);
    EXPECT_EQ(f.formatter.asked, (std::vector<QString>{QStringLiteral("make it nicer 👍")}));
  }
}

// With edit mode off the selection editor is never consulted, and the ordinary raw-then-cleaned
// flow runs.
TEST(SystemDictationController, EditModeOffDictatesOverTheSelection) {
  Fixture f;
  f.editMode = false;
  f.selectionEditor.selection = DictationSelectionSnapshot{"bonjour", {0, 7}};
  f.dictate(QStringLiteral("hello there"));
  EXPECT_TRUE(f.selectionEditor.asked.empty());
  EXPECT_EQ(f.pastedTexts(), (std::vector<QString>{"hello there", "Hello there."}));
}

// In a password field the raw text is pasted once, the formatter is never asked and no replacement
// is prepared.
TEST(SystemDictationController, PasswordFieldIsPastedRawAndNeverCleanedUp) {
  Fixture f;
  f.replacer.password = true;
  f.selectionEditor.selection = DictationSelectionSnapshot{"secret", {0, 6}};
  f.dictate(QStringLiteral("correct horse battery staple"));
  EXPECT_EQ(f.pastedTexts(), (std::vector<QString>{"correct horse battery staple"}));
  EXPECT_TRUE(f.formatter.asked.empty());
  EXPECT_EQ(f.replacer.prepares, 0);
  EXPECT_FALSE(f.controller->isPipelineBusy());
}

TEST(SystemDictationController, HoldsWithoutTextEndWithoutAPaste) {
  struct Case {
    const char* name;
    std::optional<QString> transcript;
  };
  // A missing transcript and a blank one both end with only the Started event and no paste.
  for (const Case& tc : {Case{"nothing recognised", std::nullopt}, Case{"white space only", QStringLiteral(" \n\t ")}}) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    f.dictate(tc.transcript);
    // The recorder said the hold was over: no 3 s wait.
    EXPECT_FALSE(f.controller->isPipelineBusy());
    EXPECT_EQ(f.statusSteps, (std::vector<QString>{"show", "hide", "finish"}));
    EXPECT_TRUE(f.inserter.pastes.empty());
    EXPECT_TRUE(f.huds.empty());
    ASSERT_EQ(f.events.size(), 1u);
  }
}

// After the release the controller waits 3000 ms for the transcript: busy at 2999 ms, free at 3000
// ms. A transcript that arrives later is copied raw to the clipboard with a toast; it is not
// pasted into the new app in front and not cleaned up.
TEST(SystemDictationController, ALateTranscriptGoesToTheClipboardNotTheAppInFront) {
  Fixture f;
  f.controller->handlePressed();
  drainEvents();
  f.controller->handleReleased();  // the recorder is still finalising
  EXPECT_TRUE(f.controller->isPipelineBusy());
  f.clock.advance(std::chrono::milliseconds(2999));
  drainEvents();
  EXPECT_TRUE(f.controller->isPipelineBusy());
  f.clock.advance(std::chrono::milliseconds(1));
  drainEvents();
  EXPECT_FALSE(f.controller->isPipelineBusy());
  EXPECT_EQ(f.statusSteps, (std::vector<QString>{"show", "hide", "finish"}));

  f.frontmostPid = 777;  // another application is in front by now
  f.listener.finish(QStringLiteral("hello there"));
  drainEvents();
  EXPECT_TRUE(f.inserter.pastes.empty());
  EXPECT_TRUE(f.formatter.asked.empty());
  EXPECT_EQ(f.clipboard, (std::vector<QString>{"hello there"}));
  EXPECT_EQ(f.huds, (std::vector<QString>{"Copied to clipboard"}));
}

// When the clipboard cannot be taken the text is neither pasted nor copied: every way a dictation
// can end on the clipboard says so instead of "Copied to clipboard", in the toast and in the
// analytics event (its replacement word, or the edit's outcome word).
TEST(SystemDictationController, TextThatCouldNotBeCopiedIsNeverReportedAsCopied) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::vector<QString> huds;
    QString word;
  };
  // Every path that would have ended on the clipboard must show this toast instead, and its
  // analytics word must not claim the text was copied.
  const QString failed = QStringLiteral("Couldn't paste or copy the text");
  const std::vector<Case> cases = {
      {"raw text first", [](Fixture&) {}, {failed}, "kept_check_failed"},
      {"cleaned text first", [](Fixture& f) { f.rawFirst = false; }, {failed}, "legacy_disabled"},
      {"password field", [](Fixture& f) { f.replacer.password = true; }, {failed}, "kept_format_fallback"},
      {"edited selection pasted",
       [](Fixture& f) { f.selectionEditor.selection = DictationSelectionSnapshot{"bonjour", {0, 7}}; },
       {"Editing…", failed}, "clipboard_unavailable"},
      {"edited selection changed meanwhile",
       [](Fixture& f) {
         f.selectionEditor.selection = DictationSelectionSnapshot{"bonjour", {0, 7}};
         f.selectionEditor.preparation = Prep::unverified;
       },
       {"Editing…", failed}, "clipboard_unavailable"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    f.clipboardWorks = false;
    f.swapAnswer = false;
    // Two outcomes are queued so that the raw-first path's second paste fails the same way.
    f.inserter.outcomes = {Outcome::clipboardUnavailable, Outcome::clipboardUnavailable};
    tc.arrange(f);
    f.dictate(QStringLiteral("hello there"));
    EXPECT_EQ(f.huds, tc.huds);
    EXPECT_TRUE(f.clipboard.empty());
    EXPECT_FALSE(f.controller->isPipelineBusy());
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_FALSE(std::holds_alternative<Event::CopiedToClipboard>(f.events[1].value)) << "reported as copied";
    if (const auto* edited = std::get_if<Event::Edited>(&f.events[1].value)) {
      EXPECT_EQ(edited->outcome, tc.word);
    } else {
      ASSERT_TRUE(std::holds_alternative<Event::ClipboardUnavailable>(f.events[1].value));
      EXPECT_EQ(std::get<Event::ClipboardUnavailable>(f.events[1].value).replacement, tc.word);
    }
  }

  // A transcript that came after its run gave up.
  Fixture f;
  f.clipboardWorks = false;
  f.controller->handlePressed();
  drainEvents();
  f.controller->handleReleased();
  // Passing the controller's own wait makes the run give up, so the transcript that follows counts
  // as late.
  f.clock.advance(SystemDictationController::finalTranscriptWait);
  drainEvents();
  f.listener.finish(QStringLiteral("hello there"));
  drainEvents();
  EXPECT_TRUE(f.inserter.pastes.empty());
  // A late transcript that cannot be copied shows the failure toast instead of "Copied to
  // clipboard".
  EXPECT_EQ(f.huds, (std::vector<QString>{failed}));
}

// The 500 ms formatter delay keeps the first run busy after dictate, with the raw text already
// pasted.
TEST(SystemDictationController, ARefusedPressesReleaseLeavesTheRunningPipelineAlone) {
  Fixture f;
  f.formatter.delay = std::chrono::milliseconds(500);
  f.dictate(QStringLiteral("hello there"));  // raw pasted; the clean-up is under way
  ASSERT_TRUE(f.controller->isPipelineBusy());

  f.frontmostPid = 777;
  f.controller->handlePressed();  // refused: one dictation at a time
  f.controller->handleReleased();
  drainEvents();
  EXPECT_TRUE(f.controller->isPipelineBusy());
  // The single stop is from the first hold's release: the refused press and its release add none
  // and leave the overlay at show and hide, without finish.
  EXPECT_EQ(f.listener.stops, 1);
  EXPECT_EQ(f.statusSteps, (std::vector<QString>{"show", "hide"}));

  // When the clean-up finishes, the cleaned paste still goes to 4242, although 777 is in front by
  // then.
  f.clock.advance(std::chrono::milliseconds(500));
  drainEvents();
  EXPECT_FALSE(f.controller->isPipelineBusy());
  // The run pasted into its own target, captured at its press, both times.
  ASSERT_EQ(f.inserter.pastes.size(), 2u);
  for (const auto& p : f.inserter.pastes) EXPECT_EQ(p.second, std::optional<qint64>(4242));
  EXPECT_EQ(f.statusSteps, (std::vector<QString>{"show", "hide", "finish"}));
}

TEST(SystemDictationController, TimesAreTakenOnTheClock) {
  Fixture f;
  f.formatter.delay = std::chrono::milliseconds(250);
  f.dictate(QStringLiteral("hello there"));
  f.clock.advance(std::chrono::milliseconds(250));
  drainEvents();
  ASSERT_EQ(f.events.size(), 2u);
  const auto& e = std::get<Event::Inserted>(f.events[1].value);
  // formatMs and totalMs both equal the 250 ms the test advanced the manual clock, because the
  // press and release took no clock time.
  EXPECT_EQ(e.formatMs, 250);
  EXPECT_EQ(e.totalMs, 250);
  EXPECT_EQ(e.rawVisibleMs, 0);
}

}  // namespace
}  // namespace kestrin
