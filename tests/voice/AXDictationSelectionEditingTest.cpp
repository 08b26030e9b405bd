// The selection editor, the raw-text replacer and the waker over text fields in memory: what each
// selects, when it refuses, and the lines it leaves for diagnosis.

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>

#include "fakes/platform/FakeTextFields.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"
#include "voice/dictation/AXAccessibilityWaker.h"
#include "voice/dictation/AXDictationSelectionEditor.h"
#include "voice/dictation/AXDictationTextReplacer.h"

namespace kestrin {
namespace {

using Outcome = DictationPastePreparationOutcome;
using test::FakeTextFields;
using test::runTask;

// The process every request names. Cases that set `activeProcess = 200` make a different
// application the active one.
constexpr qint64 kPid = 100;

// Collects the diagnostic lines written while it lives.
class DiagLines {
 public:
  // `qInstallMessageHandler` takes a plain function pointer, so the lambda cannot capture
  // anything. It reaches the list through the static `lines_`, which means only one `DiagLines`
  // may be alive at a time. Debug output of `kestrin.voice` is switched on by the filter rule.
  // Messages in any other category are dropped, not passed on to the previous handler.
  DiagLines() {
    lines_ = &collected_;
    QLoggingCategory::setFilterRules(QStringLiteral("kestrin.voice.debug=true"));
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
      if (lines_ && context.category && QLatin1String(context.category) == QLatin1String("kestrin.voice")) {
        lines_->append(message);
      }
    });
  }
  // The previous handler and the default rules come back, and `lines_` is nulled. A message logged
  // after this no longer writes into the list being destroyed.
  ~DiagLines() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
    lines_ = nullptr;
  }
  // Matching is by prefix, so an expected line may leave out trailing fields, as in "ready
  // via=intact-captured" without the count.
  bool has(const QString& prefix) const {
    for (const QString& line : collected_) {
      if (line.startsWith(prefix)) return true;
    }
    return false;
  }
  QString all() const { return collected_.join(QLatin1Char('\n')); }

 private:
  static inline QStringList* lines_ = nullptr;
  QStringList collected_;
  QtMessageHandler previous_ = nullptr;
};

// Runs a task that may wait on the manual clock: every timer is let go as it falls due; the
// waits it met are kept.
template <class T>
T runWithClock(Task<T> task, ManualClock& clock, std::vector<Clock::Duration>* waits = nullptr) {
  // The loop runs at most 20 rounds. Each round spins until the task is done or a timer waits on
  // the clock. It then advances the clock by exactly the next due time, so one wait ends, and
  // records that duration. A task that keeps waiting fails the EXPECT instead of hanging. Without
  // a value, `T{}` is returned.
  auto outcome = test::start(std::move(task));
  for (int i = 0; i < 20 && !outcome->done; ++i) {
    test::runUntil([&] { return outcome->done || clock.pending() > 0; }, std::chrono::seconds(5));
    if (const auto due = clock.nextDue()) {
      if (waits) waits->push_back(*due);
      clock.advance(*due);
    }
  }
  EXPECT_TRUE(outcome->done);
  return outcome->value ? std::move(*outcome->value) : T{};
}

// --- the selection editor --------------------------------------------------------------------

class SelectionEditorTest : public ::testing::Test {
 protected:
  // "quick" starts at index 4 of "The quick brown fox" and is 5 long, hence {4, 5}. Field 2 holds
  // identical text, so a search by text alone could pick it.
  SelectionEditorTest() {
    // Field 1 is focused with "quick" selected; field 2 holds the same text without a selection.
    fields->add(1, QStringLiteral("The quick brown fox"), {4, 5});
    fields->add(2, QStringLiteral("The quick brown fox"), {0, 0});
    fields->focused = 1;
  }
  // Reading captures the selection. A following prepare can use that capture instead of asking
  // again.
  std::optional<DictationSelectionSnapshot> read(std::optional<qint64> pid = kPid) {
    return runTask(editor.readSelection(pid, {}));
  }
  Outcome prepare(const DictationSelectionSnapshot& snapshot, std::optional<qint64> pid = kPid) {
    return runWithClock(editor.prepareSelectionForPaste(snapshot, QStringLiteral("QUICK"), pid, {}), clock);
  }

  std::shared_ptr<FakeTextFields> fields = std::make_shared<FakeTextFields>();
  ManualClock clock;
  AXDictationSelectionEditor editor{fields, clock};
  // The snapshot matches field 1's selection in both text and range.
  const DictationSelectionSnapshot quick{QStringLiteral("quick"), {4, 5}};
};

TEST_F(SelectionEditorTest, ReadSelection) {
  struct Case {
    const char* name;
    std::function<void(FakeTextFields&)> setUp;
    std::optional<qint64> pid;
    bool snapshot;
  };
  // Each case starts from fresh fields, so one case's changes do not reach the next. In the emoji
  // case 😀 takes two UTF-16 units and the space one, so "quick" starts at 3. A {4, 0} range is a
  // caret with nothing selected. A {4, 6} range cannot hold the 5-unit "quick".
  const Case cases[] = {
      {"a selection", [](FakeTextFields&) {}, kPid, true},
      {"an emoji in the field before it", [](FakeTextFields& f) { f.add(1, QStringLiteral("😀 quick"), {3, 5}); }, kPid, true},
      {"no process", [](FakeTextFields&) {}, std::nullopt, false},
      {"a caret only", [](FakeTextFields& f) { f.fields[1].selection = {4, 0}; }, kPid, false},
      {"selection of another application's window",
       [](FakeTextFields& f) { f.activeProcess = 200; }, kPid, false},
      {"nothing focused", [](FakeTextFields& f) { f.focused.reset(); }, kPid, false},
      {"a password field", [](FakeTextFields& f) { f.fields[1].password = true; }, kPid, false},
      {"a range that disagrees with the text",
       [](FakeTextFields& f) { f.readOverride = DesktopFieldText{QStringLiteral("The quick brown fox"), DesktopTextRange{4, 6}, QStringLiteral("quick")}; },
       kPid, false},
      {"an application that shows its tree once woken", [](FakeTextFields& f) { f.asleep = true; }, kPid, true},
      {"one that does not even then",
       [](FakeTextFields& f) {
         f.asleep = true;
         f.wakeWorks = false;
       },
       kPid, false},
  };
  for (const Case& c : cases) {
    auto f = std::make_shared<FakeTextFields>();
    f->add(1, QStringLiteral("The quick brown fox"), {4, 5});
    f->focused = 1;
    c.setUp(*f);
    // The editor uses the fixture's clock so the check below can see whether a read left any timer
    // waiting.
    AXDictationSelectionEditor e{f, clock};
    const auto snapshot = runTask(e.readSelection(c.pid, {}));
    EXPECT_EQ(snapshot.has_value(), c.snapshot) << c.name;
    if (snapshot) {
      EXPECT_EQ(snapshot->text, QStringLiteral("quick")) << c.name;
    }
    // The read never waits, and wakes an application at most once.
    EXPECT_EQ(clock.pending(), 0u) << c.name;
    EXPECT_LE(f->wakes, 1) << c.name;
    // An application marked asleep is looked up twice, once before the wake and once after it,
    // whether or not the wake worked.
    if (c.setUp && f->asleep) {
      EXPECT_EQ(f->lookups, 2) << c.name;
    }
    // A password field's text is never read.
    if (f->fields[1].password) {
      EXPECT_EQ(f->reads, 0) << c.name;
    }
  }
}

TEST_F(SelectionEditorTest, SelectionStillInPlaceIsReadyUntouched) {
  DiagLines diag;
  // The read leaves a capture, and this first prepare uses it.
  ASSERT_TRUE(read());
  EXPECT_EQ(prepare(quick), Outcome::selectionReady);
  // The selection is unchanged since the read, so nothing is selected again.
  EXPECT_TRUE(fields->selects.empty());
  EXPECT_TRUE(diag.has(QStringLiteral("dictationEdit: ready via=intact-captured selectedChars=5"))) << diag.all().toStdString();
}

TEST_F(SelectionEditorTest, ClickedElsewhereInTheSameFieldSelectsTheOldRangeAgain) {
  DiagLines diag;
  ASSERT_TRUE(read());
  // The caret moves to the start of the same field. The editor must select the captured {4, 5}
  // again and log it as "captured" without "intact".
  fields->fields[1].selection = {0, 0};
  EXPECT_EQ(prepare(quick), Outcome::selectionReady);
  EXPECT_EQ(fields->fields[1].selection, (DesktopTextRange{4, 5}));
  EXPECT_TRUE(diag.has(QStringLiteral("dictationEdit: ready via=captured selectedChars=5"))) << diag.all().toStdString();
}

TEST_F(SelectionEditorTest, ChangedTextIsUnverifiedWithTheMismatchExplained) {
  DiagLines diag;
  ASSERT_TRUE(read());
  // "quack" against "quick" first differs at index 2 of the snapshot. The log gives 'a' (97) as
  // actual and 'i' (105) as expected. The caret at 19 is left as it is.
  fields->fields[1].value = QStringLiteral("The quack brown fox");
  fields->fields[1].selection = {19, 0};
  EXPECT_EQ(prepare(quick), Outcome::unverified);
  EXPECT_EQ(fields->fields[1].selection, (DesktopTextRange{19, 0}));
  EXPECT_TRUE(diag.has(QStringLiteral(
      "dictationEdit: selection changed role=AXTextField valueLength=19 snapshotLength=5 rangeLocation=4 rangeLength=5 → clipboard fallback")))
      << diag.all().toStdString();
  EXPECT_TRUE(diag.has(QStringLiteral("dictationEdit: mismatch=content firstDiffAt=2 actualUnit=97 expectedUnit=105")))
      << diag.all().toStdString();
}

TEST_F(SelectionEditorTest, ACaptureServesOneAttemptThenTheFocusedFieldIsAskedAgain) {
  DiagLines diag;
  ASSERT_TRUE(read());
  // The first prepare uses up the capture ("intact-captured"). The second has none and finds the
  // selection by asking the focused field again ("intact-refocused").
  EXPECT_EQ(prepare(quick), Outcome::selectionReady);
  EXPECT_EQ(prepare(quick), Outcome::selectionReady);
  EXPECT_TRUE(diag.has(QStringLiteral("dictationEdit: ready via=intact-refocused selectedChars=5"))) << diag.all().toStdString();
  // Without a capture the old range in the focused field is still found and selected.
  fields->fields[1].selection = {0, 0};
  EXPECT_EQ(prepare(quick), Outcome::selectionReady);
  EXPECT_TRUE(diag.has(QStringLiteral("dictationEdit: ready via=refocused selectedChars=5"))) << diag.all().toStdString();
}

TEST_F(SelectionEditorTest, WithoutAProcessNothingIsCheckedAndTheCaptureStays) {
  DiagLines diag;
  ASSERT_TRUE(read());
  const int before = fields->calls();
  // Without a process the editor makes no call at all. The capture is not used up, so the next
  // prepare still logs "intact-captured".
  EXPECT_EQ(prepare(quick, std::nullopt), Outcome::unverified);
  EXPECT_EQ(fields->calls(), before);
  EXPECT_EQ(prepare(quick), Outcome::selectionReady);
  EXPECT_TRUE(diag.has(QStringLiteral("dictationEdit: ready via=intact-captured"))) << diag.all().toStdString();
}

// The target must still be the focused element of the active window: otherwise nothing is
// selected anywhere and the focus stays where the user put it.
TEST_F(SelectionEditorTest, RefusesATargetThatIsNoLongerFocusedOrCannotTakeTheEdit) {
  struct Case {
    const char* name;
    std::function<void(FakeTextFields&)> change;
  };
  const Case cases[] = {
      {"focus moved to another field with the same text", [](FakeTextFields& f) { f.focused = 2; }},
      {"another application's window is active", [](FakeTextFields& f) { f.activeProcess = 200; }},
      {"nothing is focused", [](FakeTextFields& f) { f.focused.reset(); }},
      {"the field is read-only", [](FakeTextFields& f) { f.fields[1].editable = false; }},
      {"selecting does not take", [](FakeTextFields& f) {
         f.fields[1].selection = {0, 0};
         f.fields[1].selectable = false;
       }},
      {"the value cannot be read", [](FakeTextFields& f) {
         f.fields[1].selection = {0, 0};
         f.fields[1].readable = false;
       }},
  };
  // In each case a capture is taken first and then something is changed. The result must be
  // unverified. Field 2, with the same text, must stay unselected, and focus must stay where the
  // change left it. In the last two cases the selection is moved to a caret first, so the editor
  // has to select or read again and cannot find it intact.
  for (const Case& c : cases) {
    auto f = std::make_shared<FakeTextFields>();
    f->add(1, QStringLiteral("The quick brown fox"), {4, 5});
    f->add(2, QStringLiteral("The quick brown fox"), {0, 0});
    f->focused = 1;
    AXDictationSelectionEditor e{f, clock};
    ASSERT_TRUE(runTask(e.readSelection(kPid, {}))) << c.name;
    c.change(*f);
    const auto focusedAfterChange = f->focused;
    EXPECT_EQ(runWithClock(e.prepareSelectionForPaste(quick, QStringLiteral("QUICK"), kPid, {}), clock), Outcome::unverified)
        << c.name;
    EXPECT_EQ(f->fields[2].selection, (DesktopTextRange{0, 0})) << c.name;
    EXPECT_EQ(f->focused, focusedAfterChange) << c.name;
  }
}

TEST_F(SelectionEditorTest, AnApplicationWithoutATreeIsWokenAndAskedAgain150msLater) {
  DiagLines diag;
  // No read is made first, so there is no capture. The asleep fake makes the first lookup fail.
  fields->asleep = true;
  std::vector<Clock::Duration> waits;
  // No capture: the refocused path looks the field up and wakes the application.
  EXPECT_EQ(runWithClock(editor.prepareSelectionForPaste(quick, QStringLiteral("QUICK"), kPid, {}), clock, &waits),
            Outcome::selectionReady);
  // Exactly one wait was met, 150 ms, between the wake and the second lookup.
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{std::chrono::milliseconds(150)}));
  EXPECT_EQ(fields->wakes, 1);
  EXPECT_TRUE(diag.has(QStringLiteral("axWake: set AXManualAccessibility pid=100 status=0"))) << diag.all().toStdString();
  EXPECT_TRUE(diag.has(QStringLiteral("axWake: waited retry status=0"))) << diag.all().toStdString();
}

// --- the raw-text replacer -------------------------------------------------------------------

class TextReplacerTest : public ::testing::Test {
 protected:
  // The replacer is given both the raw and the cleaned text. It prepares by selecting the raw text
  // that was pasted.
  Outcome prepare(const QString& raw, const QString& cleaned, std::optional<qint64> pid = kPid) {
    return runWithClock(replacer.prepareRawForPaste(raw, cleaned, pid, {}), clock);
  }

  std::shared_ptr<FakeTextFields> fields = std::make_shared<FakeTextFields>();
  ManualClock clock;
  AXDictationTextReplacer replacer{fields, clock};
};

TEST_F(TextReplacerTest, SelectsTheRawTextBeforeTheCaretOnlyWhenItIsVerifiablyThere) {
  const QString raw = QStringLiteral("hello world");
  const QString cleaned = QStringLiteral("Hello, world.");
  struct Case {
    const char* name;
    std::function<void(FakeTextFields&)> setUp;
    std::optional<qint64> pid;
    QString cleaned;
    std::optional<DesktopTextRange> selected;  // what ends up selected in field 1, when ready
    const char* line;
  };
  // Field 1 is "Note: hello world" with the caret at 17. "Note: " is 6 units, so the raw text is
  // selected as {6, 11}. After the emoji (2 units) and a space the raw starts at 3, with the caret
  // at 14. "worlds" no longer ends with the raw text. A {0, 4} selection is not a caret, so the
  // log shows caret=nil.
  const Case cases[] = {
      {"raw pasted after six units, caret at 17", [](FakeTextFields&) {}, kPid, cleaned, DesktopTextRange{6, 11},
       "dictationReplace: ready rawLength=11"},
      {"after an emoji", [](FakeTextFields& f) { f.add(1, QStringLiteral("😀 hello world"), {14, 0}); }, kPid, cleaned,
       DesktopTextRange{3, 11}, "dictationReplace: ready rawLength=11"},
      {"the user typed one more character", [](FakeTextFields& f) { f.add(1, QStringLiteral("Note: hello worlds"), {18, 0}); },
       kPid, cleaned, std::nullopt,
       "dictationReplace: safety check failed role=AXTextField valueLength=18 caret=18 rawLength=11 → keep raw"},
      {"the user selected something", [](FakeTextFields& f) { f.fields[1].selection = {0, 4}; }, kPid, cleaned, std::nullopt,
       "dictationReplace: safety check failed role=AXTextField valueLength=17 caret=nil rawLength=11 → keep raw"},
      {"focus moved to another field", [](FakeTextFields& f) { f.focused = 2; }, kPid, cleaned, std::nullopt,
       "dictationReplace: safety check failed"},
      {"another application is active", [](FakeTextFields& f) { f.activeProcess = 200; }, kPid, cleaned, std::nullopt,
       "dictationReplace: no focused element status=-25200 → keep raw"},
      {"a password field", [](FakeTextFields& f) { f.fields[1].password = true; }, kPid, cleaned, std::nullopt,
       "dictationReplace: password field"},
      {"an unreadable value", [](FakeTextFields& f) { f.fields[1].readable = false; }, kPid, cleaned, std::nullopt,
       "dictationReplace: unreadable value role=AXTextField → keep raw"},
      {"selecting does not take", [](FakeTextFields& f) { f.fields[1].selectable = false; }, kPid, cleaned, std::nullopt,
       nullptr},
      {"the application is woken first", [](FakeTextFields& f) { f.asleep = true; }, kPid, cleaned, DesktopTextRange{6, 11},
       "axWake: waited retry status=0"},
      {"cleaned equals raw", [](FakeTextFields&) {}, kPid, raw, std::nullopt, nullptr},
      {"no process", [](FakeTextFields&) {}, std::nullopt, cleaned, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    DiagLines diag;
    auto f = std::make_shared<FakeTextFields>();
    f->add(1, QStringLiteral("Note: hello world"), {17, 0});
    f->add(2, QStringLiteral("Other"), {5, 0});
    f->focused = 1;
    c.setUp(*f);
    // When the outcome is unverified, field 1 must keep exactly the selection it had before the
    // call.
    const DesktopTextRange before = f->fields[1].selection;
    AXDictationTextReplacer r{f, clock};
    const Outcome outcome = runWithClock(r.prepareRawForPaste(raw, c.cleaned, c.pid, {}), clock);
    EXPECT_EQ(outcome, c.selected ? Outcome::selectionReady : Outcome::unverified) << c.name;
    EXPECT_EQ(f->fields[1].selection, c.selected.value_or(before)) << c.name;
    // Field 2 is never selected, whatever the case.
    EXPECT_EQ(f->fields[2].selection, (DesktopTextRange{5, 0})) << c.name;
    if (c.line) {
      EXPECT_TRUE(diag.has(QString::fromUtf8(c.line))) << c.name << "\n" << diag.all().toStdString();
    }
    // Nothing to replace, or nobody to ask: not a single call.
    if (c.cleaned == raw || !c.pid) {
      EXPECT_EQ(f->calls(), 0) << c.name;
    }
    // A password field's text is never read.
    if (f->fields[1].password) {
      EXPECT_EQ(f->reads, 0) << c.name;
    }
  }
}

TEST_F(TextReplacerTest, SaysWhetherTheFocusedFieldIsAPasswordField) {
  struct Case {
    const char* name;
    std::function<void(FakeTextFields&)> setUp;
    std::optional<qint64> pid;
    bool password;
  };
  // The answer is true only when there is a process, its window is active and the focused field is
  // a password field.
  const Case cases[] = {
      {"a password field", [](FakeTextFields& f) { f.fields[1].password = true; }, kPid, true},
      {"a plain field", [](FakeTextFields&) {}, kPid, false},
      {"another application is active", [](FakeTextFields& f) {
         f.fields[1].password = true;
         f.activeProcess = 200;
       }, kPid, false},
      {"no process", [](FakeTextFields& f) { f.fields[1].password = true; }, std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto f = std::make_shared<FakeTextFields>();
    f->add(1, QStringLiteral("secret"), {6, 0});
    f->focused = 1;
    c.setUp(*f);
    AXDictationTextReplacer r{f, clock};
    EXPECT_EQ(runTask(r.isPasswordField(c.pid, {})), c.password) << c.name;
    // In every case the answer comes without reading the field's value.
    EXPECT_EQ(f->reads, 0) << c.name;
  }
}

// --- the waker -------------------------------------------------------------------------------

TEST(AXAccessibilityWakerTest, WakesOnceAndOnlyForAnApplicationWithoutATree) {
  struct Case {
    const char* name;
    int emptyStatus;
    bool asleep;
    bool wakeWorks;
    int wakes;
    bool found;
  };
  const Case cases[] = {
      {"answers at once", ax_error::noValue, false, true, 0, true},
      {"no value, then woken", ax_error::noValue, true, true, 1, true},
      {"no value twice: the second failure is final", ax_error::noValue, true, false, 1, false},
  };
  // Each case runs twice. Once through the waiting path, which goes through the manual clock, and
  // once through the immediate path. Only the waiting path records waits, one per wake.
  for (const Case& c : cases) {
    for (const bool waiting : {false, true}) {
      auto f = std::make_shared<FakeTextFields>();
      f->add(1, QStringLiteral("x"));
      f->focused = 1;
      f->asleep = c.asleep;
      f->wakeWorks = c.wakeWorks;
      ManualClock clock;
      std::vector<Clock::Duration> waits;
      const DesktopFocusedField field =
          waiting ? runWithClock(AXAccessibilityWaker::focusedElementWakingIfNeeded(f, clock, kPid, {}), clock, &waits)
                  : runTask(AXAccessibilityWaker::focusedElementWakingImmediately(f, kPid, {}));
      EXPECT_EQ(field.element.has_value(), c.found) << c.name;
      EXPECT_EQ(f->wakes, c.wakes) << c.name;
      // There is one lookup, plus one more after each wake. With `wakeWorks` false the second
      // failure is final: one wake, two lookups, no element.
      EXPECT_EQ(f->lookups, c.wakes + 1) << c.name;
      EXPECT_EQ(waits.size(), waiting ? static_cast<size_t>(c.wakes) : 0u) << c.name;
    }
  }
  // Only "no value" and "cannot complete" are worth a wake.
  EXPECT_TRUE(AXAccessibilityWaker::isWakeable(ax_error::noValue));
  EXPECT_TRUE(AXAccessibilityWaker::isWakeable(ax_error::cannotComplete));
  EXPECT_FALSE(AXAccessibilityWaker::isWakeable(ax_error::failure));
  EXPECT_FALSE(AXAccessibilityWaker::isWakeable(ax_error::success));
  // Another application's window is active: no wake, however long one waited.
  auto f = std::make_shared<FakeTextFields>();
  f->activeProcess = 200;
  // The immediate path is enough here. With another application active, no wake happens and no
  // element is returned.
  EXPECT_FALSE(runTask(AXAccessibilityWaker::focusedElementWakingImmediately(f, kPid, {})).element);
  EXPECT_EQ(f->wakes, 0);
}

}  // namespace
}  // namespace kestrin
