// The run-status presenter on its own, on a manual clock: what each step shows, the cue that goes
// with it, the two timed returns and who owns the status during system dictation.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/requests/CompanionRunStatusPresenter.h"
#include "fakes/voice/FakeAudioFeedback.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Spawn.h"

namespace kestrin::test {
namespace {

using Cue = ZindoAudioCue;
using Status = KestrinRunStatus;

// The two status labels come from the UTF-16 constants on KestrinRunStatus, so the expectations
// follow any change to that text. kTool is both started and completed by the steps, which lets the
// table tell a tool's own end from another tool's end.
const QString kThinking = QString::fromUtf16(KestrinRunStatus::kThinking);
const QString kDictating = QString::fromUtf16(KestrinRunStatus::kDictating);
const QString kTool = QStringLiteral("kestrin.desktop_action");
const QString kRetrying = QStringLiteral("Reconnecting... 2/5");

// Each value maps to one presenter call in apply(), with three exceptions: busy and notBusy only
// flip the answer the runInProgress hook gives, and advance moves the manual clock.
enum class Op {
  listening, transcribing, thinking, tool, otherToolDone, toolDone, approval, workingAgain, succeeded, failed,
  takeForDictation, dictating, releaseDictation, cancelTimers, busy, notBusy, advance, retrying, resumed
};

// Only Op::advance reads ms; the other steps leave it at 0.
struct Step {
  Op op;
  int ms = 0;
};

// name becomes the generated test's suffix through the naming lambda of the instantiation, so it
// must be unique and made of letters, digits and underscores. cues lists every cue in the order
// played, and activity is the presenter's activity after the last step.
struct PresenterCase {
  const char* name;
  CompanionRunStatusPresenter::Options options;
  std::vector<Step> steps;
  Status expected;
  std::optional<QString> activity;
  std::vector<Cue> cues;
  int idleReturns = 0;  // finished runs that went back to idle
};

// Default options give the product timings, under which the table shows the watchdog firing at
// 6000 ms and a finished run returning to idle at 4000 ms. kShort sets the watchdog to 100 ms and
// the idle return to 200 ms, as ShorterWatchdogIsHonoured and ShorterIdleReturnIsHonoured check.
const CompanionRunStatusPresenter::Options kProduct{};
const CompanionRunStatusPresenter::Options kShort{std::chrono::milliseconds(100), std::chrono::milliseconds(200)};

class CompanionRunStatusPresenterTest : public ::testing::Test {
 protected:
  // The presenter is destroyed before the queue is drained, so nothing it posted can reach a live
  // presenter once the test body is over; spawned objects go last.
  void TearDown() override {
    presenter.reset();
    drainEvents();
    destroyAllSpawned();
  }

  // statusChanged records every assignment, while activityChanged only counts calls.
  // returnedToIdle also checks that the status already reads idle when the hook runs, so the
  // presenter must assign idle before it reports the return. runInProgress answers from busy,
  // which the transcribing watchdog consults before it falls back.
  void make(CompanionRunStatusPresenter::Options options = {}) {
    CompanionRunStatusPresenter::Hooks hooks;
    hooks.statusChanged = [this](const Status& s) { statuses.push_back(s); };
    hooks.activityChanged = [this] { ++activityChanges; };
    hooks.returnedToIdle = [this] {
      EXPECT_EQ(presenter->status(), Status::idle()) << "told of the return before it happened";
      ++idleReturns;
    };
    hooks.runInProgress = [this] { return busy; };
    presenter = std::make_unique<CompanionRunStatusPresenter>(&feedback, clock, options, std::move(hooks));
  }

  // Events are drained after the clock moves, so any timer that came due in the span has fired
  // before the next step or check.
  void advance(int ms) {
    clock.advance(std::chrono::milliseconds(ms));
    drainEvents();
  }

  // After each step the queue is drained so that posted work settles first. Without this, a later
  // step could overtake it and the final checks would race it.
  void apply(const Step& step) {
    switch (step.op) {
      case Op::listening: presenter->showListening(); break;
      case Op::transcribing: presenter->showTranscribing(); break;
      case Op::thinking: presenter->showThinking(); break;
      case Op::tool: presenter->showToolStarted(kTool); break;
      case Op::otherToolDone: presenter->noteToolCompleted(QStringLiteral("kestrin.screenshot")); break;
      case Op::toolDone: presenter->noteToolCompleted(kTool); break;
      case Op::approval: presenter->showApproval(QStringLiteral("Run command?")); break;
      case Op::workingAgain: presenter->showWorkingAgain(); break;
      case Op::succeeded: presenter->showFinished(true, QStringLiteral("Done.")); break;
      case Op::failed: presenter->showFinished(false, QStringLiteral("Git failed.")); break;
      case Op::takeForDictation: presenter->takeForDictation(); break;
      case Op::dictating: presenter->showDictating(); break;
      case Op::releaseDictation: presenter->releaseFromDictation(); break;
      case Op::cancelTimers: presenter->cancelTimers(); break;
      case Op::busy: busy = true; break;
      case Op::notBusy: busy = false; break;
      case Op::advance: advance(step.ms); break;
      case Op::retrying: presenter->showAgentRetrying(kRetrying); break;
      case Op::resumed: presenter->noteAgentResumed(); break;
    }
    drainEvents();
  }

  // presenter is declared last, so even without TearDown it is destroyed before the feedback and
  // clock it was handed.
  ManualClock clock;
  FakeAudioFeedback feedback;
  bool busy = false;
  std::vector<Status> statuses;
  int activityChanges = 0;
  int idleReturns = 0;
  std::unique_ptr<CompanionRunStatusPresenter> presenter;
};

class CompanionRunStatusPresenterTable : public CompanionRunStatusPresenterTest,
                                         public ::testing::WithParamInterface<PresenterCase> {};

// The steps run in order, and then four results are compared: the final status, the activity, the
// whole cue list and the idle-return count. On a mismatch the status description is streamed with
// it.
TEST_P(CompanionRunStatusPresenterTable, ShowsTheExpectedStatus) {
  const PresenterCase& c = GetParam();
  make(c.options);
  for (const Step& step : c.steps) apply(step);
  EXPECT_EQ(presenter->status(), c.expected) << presenter->status().description().toStdString();
  EXPECT_EQ(presenter->activity(), c.activity);
  EXPECT_EQ(feedback.cues(), c.cues);
  EXPECT_EQ(idleReturns, c.idleReturns);
}

// For example, WatchdogLeavesARunInProgressAlone advances 6000 ms while busy and the status stays
// transcribing. It then advances another 6000 ms while not busy and the status is still
// transcribing, which shows the watchdog fires once and is not re-armed. FinishedReturnsToIdleOnce
// advances 4000 ms twice and expects a single idle return.
INSTANTIATE_TEST_SUITE_P(
    Steps, CompanionRunStatusPresenterTable,
    ::testing::Values(
        // The hold and its watchdog.
        PresenterCase{"ListeningTwicePlaysOneStartCue", kProduct, {{Op::listening}, {Op::listening}},
                      Status::listening(), std::nullopt, {Cue::recordingStarted}},
        PresenterCase{"TranscribingStandsJustUnderTheWatchdog", kProduct, {{Op::transcribing}, {Op::advance, 5999}},
                      Status::transcribing(), std::nullopt, {Cue::recordingStopped}},
        PresenterCase{"TranscribingFallsBackAtTheWatchdog", kProduct, {{Op::transcribing}, {Op::advance, 6000}},
                      Status::idle(), std::nullopt, {Cue::recordingStopped}},
        PresenterCase{"TranscribingAgainReArmsWithoutASecondCue", kProduct,
                      {{Op::transcribing}, {Op::advance, 4000}, {Op::transcribing}, {Op::advance, 4000}},
                      Status::transcribing(), std::nullopt, {Cue::recordingStopped}},
        PresenterCase{"WatchdogLeavesARunInProgressAlone", kProduct,
                      {{Op::transcribing}, {Op::busy}, {Op::advance, 6000}, {Op::notBusy}, {Op::advance, 6000}},
                      Status::transcribing(), std::nullopt, {Cue::recordingStopped}},
        PresenterCase{"ListeningEndsTheWatchdog", kProduct,
                      {{Op::transcribing}, {Op::listening}, {Op::advance, 6000}},
                      Status::listening(), std::nullopt, {Cue::recordingStopped, Cue::recordingStarted}},
        PresenterCase{"ShorterWatchdogIsHonoured", kShort, {{Op::transcribing}, {Op::advance, 100}},
                      Status::idle(), std::nullopt, {Cue::recordingStopped}},
        // A request, its tools and its approvals.
        PresenterCase{"ThinkingEndsTheWatchdog", kProduct, {{Op::transcribing}, {Op::thinking}, {Op::advance, 6000}},
                      Status::working(kThinking), std::nullopt, {Cue::recordingStopped}},
        PresenterCase{"AnotherToolsEndKeepsTheActivity", kProduct, {{Op::thinking}, {Op::tool}, {Op::otherToolDone}},
                      Status::working(kTool), kTool, {}},
        PresenterCase{"TheToolsOwnEndClearsTheActivity", kProduct, {{Op::thinking}, {Op::tool}, {Op::toolDone}},
                      Status::working(kTool), std::nullopt, {}},
        PresenterCase{"AnsweredApprovalReturnsToTheTool", kProduct,
                      {{Op::thinking}, {Op::tool}, {Op::approval}, {Op::workingAgain}},
                      Status::working(kTool), kTool, {Cue::approvalPrompt}},
        PresenterCase{"AnsweredApprovalWithNoToolReturnsToThinking", kProduct,
                      {{Op::thinking}, {Op::approval}, {Op::workingAgain}},
                      Status::working(kThinking), std::nullopt, {Cue::approvalPrompt}},
        // The agent retrying by itself: its message while it retries, then back to what runs.
        PresenterCase{"RetryMessageStandsInForThinking", kProduct, {{Op::thinking}, {Op::retrying}},
                      Status::working(kRetrying), std::nullopt, {}},
        PresenterCase{"ResumedTurnReturnsToThinking", kProduct, {{Op::thinking}, {Op::retrying}, {Op::resumed}},
                      Status::working(kThinking), std::nullopt, {}},
        PresenterCase{"ResumedTurnReturnsToTheTool", kProduct,
                      {{Op::thinking}, {Op::tool}, {Op::retrying}, {Op::resumed}},
                      Status::working(kTool), kTool, {}},
        PresenterCase{"ResumingWithoutARetryChangesNothing", kProduct, {{Op::thinking}, {Op::tool}, {Op::resumed}},
                      Status::working(kTool), kTool, {}},
        PresenterCase{"RetryLeavesAnApprovalAlone", kProduct, {{Op::thinking}, {Op::approval}, {Op::retrying}},
                      Status::needsApproval(QStringLiteral("Run command?")), std::nullopt, {Cue::approvalPrompt}},
        PresenterCase{"RetryLeavesAFinishedRunAlone", kProduct, {{Op::succeeded}, {Op::retrying}},
                      Status::finished(true), std::nullopt, {Cue::runSucceeded}},
        PresenterCase{"RetryLeavesAHoldAlone", kProduct, {{Op::thinking}, {Op::listening}, {Op::retrying}},
                      Status::listening(), std::nullopt, {Cue::recordingStarted}},
        // The end of a run and its return to idle.
        PresenterCase{"FinishedHoldsJustUnderItsTime", kProduct, {{Op::tool}, {Op::succeeded}, {Op::advance, 3999}},
                      Status::finished(true), std::nullopt, {Cue::runSucceeded}},
        PresenterCase{"FinishedReturnsToIdleOnce", kProduct, {{Op::failed}, {Op::advance, 4000}, {Op::advance, 4000}},
                      Status::idle(), std::nullopt, {Cue::runFailed}, 1},
        PresenterCase{"ShorterIdleReturnIsHonoured", kShort, {{Op::succeeded}, {Op::advance, 200}},
                      Status::idle(), std::nullopt, {Cue::runSucceeded}, 1},
        PresenterCase{"ApprovalCallsOffTheIdleReturn", kProduct, {{Op::succeeded}, {Op::approval}, {Op::advance, 4000}},
                      Status::needsApproval(QStringLiteral("Run command?")), std::nullopt,
                      {Cue::runSucceeded, Cue::approvalPrompt}},
        PresenterCase{"CancelledTimersNeverFire", kProduct,
                      {{Op::succeeded}, {Op::cancelTimers}, {Op::advance, 4000}},
                      Status::finished(true), std::nullopt, {Cue::runSucceeded}},
        PresenterCase{"CancelledWatchdogNeverFires", kProduct,
                      {{Op::transcribing}, {Op::cancelTimers}, {Op::advance, 6000}},
                      Status::transcribing(), std::nullopt, {Cue::recordingStopped}},
        // System dictation.
        PresenterCase{"DictationListensDictatesAndGivesBack", kProduct,
                      {{Op::takeForDictation}, {Op::dictating}, {Op::releaseDictation}},
                      Status::idle(), std::nullopt, {Cue::recordingStarted, Cue::recordingStopped}},
        PresenterCase{"DictatingShowsItsActivity", kProduct, {{Op::takeForDictation}, {Op::dictating}},
                      Status::working(kDictating), kDictating, {Cue::recordingStarted, Cue::recordingStopped}},
        PresenterCase{"UnownedDictationChangesNothing", kProduct,
                      {{Op::thinking}, {Op::dictating}, {Op::releaseDictation}},
                      Status::working(kThinking), std::nullopt, {}},
        PresenterCase{"ARequestThatTookTheStatusKeepsIt", kProduct,
                      {{Op::takeForDictation}, {Op::dictating}, {Op::thinking}, {Op::releaseDictation}},
                      Status::working(kThinking), std::nullopt, {Cue::recordingStarted, Cue::recordingStopped}},
        PresenterCase{"GivenBackOnlyOnce", kProduct,
                      {{Op::takeForDictation}, {Op::releaseDictation}, {Op::listening}, {Op::releaseDictation}},
                      Status::listening(), std::nullopt, {Cue::recordingStarted, Cue::recordingStarted}}),
    [](const ::testing::TestParamInfo<PresenterCase>& info) { return std::string(info.param.name); });

// Each show call reports its status even when it repeats, so the vector holds two identical
// working(kTool) entries. The activity hook fires only once: thinking has no activity, the first
// tool sets kTool, and the repeat leaves it unchanged.
TEST_F(CompanionRunStatusPresenterTest, EveryAssignmentIsReportedAndActivityOnlyOnChange) {
  make();
  presenter->showThinking();
  presenter->showToolStarted(kTool);
  presenter->showToolStarted(kTool);
  EXPECT_EQ(statuses, (std::vector<Status>{Status::working(kThinking), Status::working(kTool), Status::working(kTool)}));
  EXPECT_EQ(activityChanges, 1);
}

// The failed cue is played together with the summary text, as one (cue, summary) pair.
TEST_F(CompanionRunStatusPresenterTest, FinishedRunReadsItsSummaryBack) {
  make();
  presenter->showFinished(false, QStringLiteral("Git failed."));
  ASSERT_EQ(feedback.played.size(), 1u);
  EXPECT_EQ(feedback.played[0], std::make_pair(Cue::runFailed, std::optional<QString>(QStringLiteral("Git failed."))));
}

// Both the transcribing watchdog and the finished idle return are armed before the presenter goes.
// The clock has no pending timers afterwards, and 10000 ms, which is past both deadlines, produces
// no idle return.
TEST_F(CompanionRunStatusPresenterTest, GoneWithTimersRunningTouchesNothing) {
  make();
  presenter->showTranscribing();
  presenter->showFinished(true, std::nullopt);
  presenter.reset();
  advance(10000);
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_EQ(idleReturns, 0);
}

}  // namespace
}  // namespace kestrin::test
