// The run status the island shows, driven the way the shortcuts, requests and approvals drive it,
// with the cues that go with each change and the timed returns to idle.

#include "core/CompanionManagerFixture.h"
#include "fakes/voice/FakeSystemDictationController.h"
#include "voice/dictation/SystemDictationAnalyticsEvent.h"

namespace kestrin::test {
namespace {

using Cue = ZindoAudioCue;
using Kind = KestrinRunStatus::Kind;

// press and release drive the fixture's shortcut. succeed, fail, cancelled and missingWorkspace
// each run a whole request to its end with that result status. startPending starts a request whose
// result is never sent, and approval raises an approval prompt.
enum class Op { press, release, advance, succeed, fail, cancelled, missingWorkspace, startPending, approval };

struct Step {
  Op op;
  int ms = 0;
};

// cues must match the full list of cues played, in order, from start to the last step.
struct RunStatusCase {
  const char* name;
  std::vector<Step> steps;
  KestrinRunStatus expected;
  std::vector<Cue> cues;
};

const QString kThinking = QString::fromUtf16(KestrinRunStatus::kThinking);

// The table is parameterised on the full manager fixture, so the status is driven through the real
// coordinator rather than the presenter alone.
class CompanionRunStatusTable : public CompanionManagerFixture, public ::testing::WithParamInterface<RunStatusCase> {};

// The manager is started and drained before any step, so the press and release steps act on a
// running session.
TEST_P(CompanionRunStatusTable, EndsInExpectedStatusWithExpectedCues) {
  const RunStatusCase& c = GetParam();
  make();
  manager->start();
  drainEvents();
  // This holds the runner of a request started with startPending for the rest of the case. Because
  // its result is never sent, that request is still running when the status is checked.
  std::optional<ControlledRunner> pending;
  for (const Step& step : c.steps) {
    switch (step.op) {
      case Op::press: press(); break;
      case Op::release: release(); break;
      case Op::advance: advance(step.ms); break;
      case Op::succeed: runToEnd({QStringLiteral("Done. Two files changed."), WorkspaceCommandResultStatus::succeeded}); break;
      case Op::fail: runToEnd({QStringLiteral("Git failed."), WorkspaceCommandResultStatus::failed}); break;
      case Op::cancelled: runToEnd({QStringLiteral("Cancelled."), WorkspaceCommandResultStatus::cancelled}); break;
      case Op::missingWorkspace:
        runToEnd({QStringLiteral("No workspace selected."), WorkspaceCommandResultStatus::missingWorkspace});
        break;
      case Op::startPending: pending = startControlledRequest(); break;
      case Op::approval: ask(approval("Run command?", "git push")); break;
    }
  }
  // The status description is streamed on failure. The manager is stopped after the checks.
  EXPECT_EQ(manager->runStatus(), c.expected) << manager->runStatus().description().toStdString();
  EXPECT_EQ(feedback.cues(), c.cues);
  manager->stop();
}

// The watchdog restarts on each release: 4000 ms plus 4000 ms is 8000 ms after the first release,
// yet the status still reads transcribing. 4000 ms plus 6000 ms, which is 6000 ms after the second
// release, falls back to idle. Cancelled and missing-workspace results both finish as failures
// with the failed cue. A press 1000 ms into a finished run keeps listening past the 4000 ms mark.
INSTANTIATE_TEST_SUITE_P(
    Transitions, CompanionRunStatusTable,
    ::testing::Values(
        RunStatusCase{"PressListensWithPop", {{Op::press}}, KestrinRunStatus::listening(), {Cue::recordingStarted}},
        RunStatusCase{"ReleaseTranscribesWithBottle",
                      {{Op::press}, {Op::release}, {Op::advance, 5999}},
                      KestrinRunStatus::transcribing(),
                      {Cue::recordingStarted, Cue::recordingStopped}},
        RunStatusCase{"NothingRecognisedFallsBackToIdleSilently",
                      {{Op::press}, {Op::release}, {Op::advance, 6000}},
                      KestrinRunStatus::idle(),
                      {Cue::recordingStarted, Cue::recordingStopped}},
        RunStatusCase{"TwoPressesPlayOnePop", {{Op::press}, {Op::press}}, KestrinRunStatus::listening(),
                      {Cue::recordingStarted}},
        RunStatusCase{"SecondReleaseReArmsTheWatchdogWithoutSecondBottle",
                      {{Op::press}, {Op::release}, {Op::advance, 4000}, {Op::release}, {Op::advance, 4000}},
                      KestrinRunStatus::transcribing(),
                      {Cue::recordingStarted, Cue::recordingStopped}},
        RunStatusCase{"ReArmedWatchdogFiresSixSecondsAfterTheLastRelease",
                      {{Op::press}, {Op::release}, {Op::advance, 4000}, {Op::release}, {Op::advance, 6000}},
                      KestrinRunStatus::idle(),
                      {Cue::recordingStarted, Cue::recordingStopped}},
        RunStatusCase{"ReleaseWithoutPressStillTranscribes", {{Op::release}}, KestrinRunStatus::transcribing(),
                      {Cue::recordingStopped}},
        RunStatusCase{"WatchdogLeavesARunningRequestAlone",
                      {{Op::press}, {Op::release}, {Op::startPending}, {Op::advance, 6000}},
                      KestrinRunStatus::working(kThinking),
                      {Cue::recordingStarted, Cue::recordingStopped}},
        RunStatusCase{"RunningRequestShowsThinking", {{Op::startPending}}, KestrinRunStatus::working(kThinking), {}},
        RunStatusCase{"SuccessFinishesWithGlass", {{Op::succeed}}, KestrinRunStatus::finished(true), {Cue::runSucceeded}},
        RunStatusCase{"FinishedReturnsToIdleAfterFourSeconds", {{Op::succeed}, {Op::advance, 4000}},
                      KestrinRunStatus::idle(), {Cue::runSucceeded}},
        RunStatusCase{"FinishedHoldsForJustUnderFourSeconds", {{Op::succeed}, {Op::advance, 3999}},
                      KestrinRunStatus::finished(true), {Cue::runSucceeded}},
        RunStatusCase{"FailureFinishesWithBasso", {{Op::fail}}, KestrinRunStatus::finished(false), {Cue::runFailed}},
        RunStatusCase{"CancelledResultFinishesWithBasso", {{Op::cancelled}}, KestrinRunStatus::finished(false),
                      {Cue::runFailed}},
        RunStatusCase{"MissingWorkspaceFinishesWithBasso", {{Op::missingWorkspace}}, KestrinRunStatus::finished(false),
                      {Cue::runFailed}},
        RunStatusCase{"PressDuringFinishedCancelsTheReturnToIdle",
                      {{Op::succeed}, {Op::advance, 1000}, {Op::press}, {Op::advance, 4000}},
                      KestrinRunStatus::listening(),
                      {Cue::runSucceeded, Cue::recordingStarted}},
        RunStatusCase{"ApprovalDuringFinishedDoesNotFallBackToIdle",
                      {{Op::succeed}, {Op::approval}, {Op::advance, 4000}},
                      KestrinRunStatus::needsApproval(QStringLiteral("Run command?")),
                      {Cue::runSucceeded, Cue::approvalPrompt}}),
    [](const ::testing::TestParamInfo<RunStatusCase>& info) { return std::string(info.param.name); });

using CompanionRunStatusTest = CompanionManagerFixture;

// The summary is kept exactly as given, spaces included, for the spoken cue, the latest summary
// and the conversation entry. History gets the trimmed text under the role "assistant". The status
// sequence shows the request passed through thinking before it finished.
TEST_F(CompanionRunStatusTest, FinishedRunIsReadBackRecordedAndShown) {
  make();
  runToEnd({QStringLiteral("  All tests pass. Nothing else to do.  "), WorkspaceCommandResultStatus::succeeded});

  ASSERT_EQ(feedback.played.size(), 1u);
  EXPECT_EQ(feedback.played[0].second, QStringLiteral("  All tests pass. Nothing else to do.  "));
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("  All tests pass. Nothing else to do.  "));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], std::make_pair(QStringLiteral("assistant"), QStringLiteral("All tests pass. Nothing else to do.")));
  ASSERT_EQ(manager->conversation().entries().size(), 1u);
  EXPECT_EQ(manager->conversation().entries()[0].text, QStringLiteral("  All tests pass. Nothing else to do.  "));
  EXPECT_EQ(statuses, (std::vector<KestrinRunStatus>{KestrinRunStatus::working(kThinking), KestrinRunStatus::finished(true)}));
}

// The two streamed deltas build "Hello there.". The summary trims to the same text, so the single
// entry keeps the streamed text. In the second request, "Working on it" differs from the summary,
// so a second entry holding the summary is added. After the 4000 ms idle return, the stream text
// is empty.
TEST_F(CompanionRunStatusTest, SummaryMatchingTheStreamedTextLeavesTheEntryAlone) {
  make();
  ControlledRunner runner = startControlledRequest();
  progress(CodexAppServerTurnProgress::AgentMessageDelta{"Hello "});
  progress(CodexAppServerTurnProgress::AgentMessageDelta{"there."});
  runner.result.send({QStringLiteral("\nHello there.\n"), WorkspaceCommandResultStatus::succeeded});
  drainEvents();

  ASSERT_EQ(manager->conversation().entries().size(), 1u);
  EXPECT_EQ(manager->conversation().entries()[0].text, QStringLiteral("Hello there."));

  // A different summary replaces what streamed.
  runner = startControlledRequest();
  progress(CodexAppServerTurnProgress::AgentMessageDelta{"Working on it"});
  runner.result.send({QStringLiteral("Codex App Server command timed out."), WorkspaceCommandResultStatus::failed});
  drainEvents();
  ASSERT_EQ(manager->conversation().entries().size(), 2u);
  EXPECT_EQ(manager->conversation().entries()[1].text, QStringLiteral("Codex App Server command timed out."));

  advance(4000);
  EXPECT_TRUE(manager->streamText().isEmpty());
}

// Nothing is recorded with history switched off, and nothing is recorded for a summary that is
// blank once trimmed; the cleared history vector covers both runs.
TEST_F(CompanionRunStatusTest, HistoryOffOrBlankSummaryRecordsNothing) {
  make();
  historyOn = false;
  runToEnd({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  historyOn = true;
  runToEnd({QStringLiteral(" \n "), WorkspaceCommandResultStatus::succeeded});
  EXPECT_TRUE(history.empty());
}

// The progress reports are given straight to the manager rather than through the fixture helper,
// so they arrive before the loop runs. The result is then sent ahead of the single drain.
TEST_F(CompanionRunStatusTest, TurnEndReportedBeforeTheRunnerReturnsIsAppliedFirst) {
  make();
  ControlledRunner runner = startControlledRequest();
  // The agent's reports and the runner's return arrive in one go, before the loop runs again.
  manager->handleCodexAppServerProgress(CodexAppServerTurnProgress::TurnStarted{"thread-1", "turn-1"});
  manager->handleCodexAppServerProgress(CodexAppServerTurnProgress::TurnEnded{});
  runner.result.send({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  drainEvents();
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
  EXPECT_FALSE(manager->hasActiveTurn());
  EXPECT_FALSE(manager->isAssistantTurnActive());

  // A start reported after its request ended does not mark a finished turn live.
  progress(CodexAppServerTurnProgress::TurnStarted{"thread-1", "turn-late"});
  // A TurnStarted for "turn-late" after the request has ended must not revive the turn.
  EXPECT_FALSE(manager->hasActiveTurn());
}

// Starting the second request stops the first, as sawStop shows. The TurnStarted that follows
// belongs to the second request.
TEST_F(CompanionRunStatusTest, SupersededRequestLeavesTheNewerOnesBookkeeping) {
  make();
  ControlledRunner first = startControlledRequest();
  ControlledRunner second = startControlledRequest();
  EXPECT_TRUE(*first.sawStop);
  progress(CodexAppServerTurnProgress::TurnStarted{"thread-1", "turn-2"});
  ASSERT_TRUE(manager->hasActiveTurn());

  // The first request's end changed nothing: the second still owns the status and its turn.
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(kThinking));
  EXPECT_TRUE(manager->isAssistantTurnActive());
  // No cue has played, so the stopped first request did not finish the run.
  EXPECT_TRUE(feedback.played.empty());

  second.result.send({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  drainEvents();
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
  EXPECT_FALSE(manager->hasActiveTurn());
}

// The status stays working with the tool name throughout. The activity survives another tool's
// completion and clears only on the completion that carries the same name.
TEST_F(CompanionRunStatusTest, ToolActivityShowsInTheStatus) {
  make();
  ControlledRunner runner = startControlledRequest();
  progress(CodexAppServerTurnProgress::ToolCallStarted{"kestrin.desktop_snapshot"});
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(QStringLiteral("kestrin.desktop_snapshot")));
  progress(CodexAppServerTurnProgress::ToolCallCompleted{"kestrin.screenshot", true});
  EXPECT_EQ(manager->currentActivity(), QStringLiteral("kestrin.desktop_snapshot"));
  progress(CodexAppServerTurnProgress::ToolCallCompleted{"kestrin.desktop_snapshot", true});
  EXPECT_FALSE(manager->currentActivity().has_value());
  runner.result.send({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  drainEvents();
}

// Two identical tool starts yield two identical announcements after the thinking status; repeats
// are not collapsed.
TEST_F(CompanionRunStatusTest, EveryAssignmentIsAnnouncedRepeatsIncluded) {
  make();
  ControlledRunner runner = startControlledRequest();
  progress(CodexAppServerTurnProgress::ToolCallStarted{"kestrin.desktop_action"});
  progress(CodexAppServerTurnProgress::ToolCallStarted{"kestrin.desktop_action"});
  const auto working = KestrinRunStatus::working(QStringLiteral("kestrin.desktop_action"));
  EXPECT_EQ(statuses, (std::vector<KestrinRunStatus>{KestrinRunStatus::working(kThinking), working, working}));
  runner.result.send({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  drainEvents();
}

// The signal fires only on a real change. The request starts it (true), accepting an approval
// during the request emits nothing, and the result ends it (false). A pending approval with no
// request running also raises it, and cancelling that approval clears it.
TEST_F(CompanionRunStatusTest, AssistantTurnActiveIsAnnouncedWhenItChanges) {
  make();
  std::vector<bool> changes;
  QObject::connect(manager.get(), &CompanionManager::assistantTurnActiveChanged,
                   [&changes](bool active) { changes.push_back(active); });
  ControlledRunner runner = startControlledRequest();
  auto answers = ask(approval("Run command?", "ls"));
  manager->acceptPendingApproval();
  drainEvents();
  runner.result.send({QStringLiteral("Done."), WorkspaceCommandResultStatus::succeeded});
  drainEvents();
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));

  // An approval alone also counts.
  answers = ask(approval("Run command?", "ls"));
  manager->cancelPendingApproval();
  drainEvents();
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

// While the recorder is preparing, a press changes nothing: the status stays idle, the recorder is
// not started and no overlay is shown. A release still stops the recorder and moves the status to
// transcribing.
TEST_F(CompanionRunStatusTest, PressIsIgnoredWhileTheRecorderIsBusyButReleaseIsNot) {
  make();
  manager->start();
  drainEvents();
  recorder.preparing = true;
  press();
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::idle());
  EXPECT_EQ(recorder.startCalls, 0);
  EXPECT_EQ(overlay.showCalls, 0);
  release();
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::transcribing());
  EXPECT_EQ(recorder.stopCalls, 1);
  manager->stop();
}

// The recorder is started on each press, but the overlay is shown only once. The release hides it.
TEST_F(CompanionRunStatusTest, PressShowsTheOverlayOnceAndReleaseHidesIt) {
  make();
  manager->start();
  drainEvents();
  press();
  press();
  EXPECT_EQ(overlay.showCalls, 1);
  EXPECT_TRUE(manager->isOverlayVisible());
  EXPECT_EQ(recorder.startCalls, 2);
  release();
  EXPECT_FALSE(overlay.visible);
  EXPECT_FALSE(manager->isOverlayVisible());

  // The hold's transcript reaches the coordinator.
  QString received;
  QObject::connect(manager.get(), &CompanionManager::finalTranscriptReceived,
                   [&received](const QString& t) { received = t; });
  // A transcript submitted after the hold is both emitted through finalTranscriptReceived and kept
  // as the last transcript.
  recorder.submit(QStringLiteral("what time is it"));
  EXPECT_EQ(received, QStringLiteral("what time is it"));
  EXPECT_EQ(manager->lastTranscript(), QStringLiteral("what time is it"));
  manager->stop();
}

// Recording alone maps to listening. Finalizing during recording, or preparing alone, maps to
// processing, and all three flags off map to idle. The level is copied as given.
TEST_F(CompanionRunStatusTest, RecorderFlagsAndLevelAreMirrored) {
  make();
  manager->start();
  drainEvents();
  struct FlagCase {
    bool recording, finalizing, preparing;
    CompanionVoiceState expected;
  };
  const FlagCase cases[] = {
      {true, false, false, CompanionVoiceState::listening},
      {true, true, false, CompanionVoiceState::processing},
      {false, false, true, CompanionVoiceState::processing},
      {false, false, false, CompanionVoiceState::idle},
  };
  for (const FlagCase& c : cases) {
    recorder.setFlags(c.recording, c.finalizing, c.preparing);
    drainEvents();
    EXPECT_EQ(manager->voiceState(), c.expected) << c.recording << c.finalizing << c.preparing;
  }
  recorder.setLevel(0.42);
  drainEvents();
  EXPECT_DOUBLE_EQ(manager->currentAudioPowerLevel(), 0.42);

  // Going idle hides an overlay left up, unless a request is running.
  press();
  // The overlay shown by the press goes away once the flags report idle, because no request is
  // running.
  recorder.setFlags(false, false, false);
  drainEvents();
  EXPECT_FALSE(manager->isOverlayVisible());
  manager->stop();
}

}  // namespace
}  // namespace kestrin::test

namespace kestrin::test {
namespace {

using CompanionSystemDictationTest = CompanionManagerFixture;

// These are the same UTF-16 constants the manager uses, so the expectations follow the label text.
const QString kDictatingText = QString::fromUtf16(KestrinRunStatus::kDictating);
const QString kThinkingText = QString::fromUtf16(KestrinRunStatus::kThinking);

// A session can start while idle. Listening shows the overlay and plays the start cue. Processing
// hides the overlay, plays the stop cue and sets the dictating activity. Ending the session
// returns to idle and clears the activity, which gives exactly three status announcements.
TEST_F(CompanionSystemDictationTest, HoldWhenIdleListensDictatesAndReturnsToIdle) {
  make();
  ASSERT_TRUE(manager->canStartSystemDictationSession());
  manager->beginSystemDictationListening();
  EXPECT_TRUE(overlay.visible);
  manager->beginSystemDictationProcessing();
  EXPECT_FALSE(overlay.visible);
  EXPECT_EQ(manager->currentActivity(), kDictatingText);
  manager->endSystemDictationRunStatus();
  EXPECT_EQ(statuses, (std::vector<KestrinRunStatus>{KestrinRunStatus::listening(), KestrinRunStatus::working(kDictatingText),
                                                     KestrinRunStatus::idle()}));
  EXPECT_EQ(feedback.cues(), (std::vector<ZindoAudioCue>{ZindoAudioCue::recordingStarted, ZindoAudioCue::recordingStopped}));
  EXPECT_FALSE(manager->currentActivity().has_value());
}

// While a request runs, no session can start. If the calls are made anyway, the thinking status
// stays, no cue plays and no activity is set. The overlay is still shown once by listening and
// hidden by processing.
TEST_F(CompanionSystemDictationTest, HoldDuringARequestLeavesItsStatusAlone) {
  make();
  ControlledRunner runner = startControlledRequest();
  EXPECT_FALSE(manager->canStartSystemDictationSession());
  manager->beginSystemDictationListening();
  manager->beginSystemDictationProcessing();
  manager->endSystemDictationRunStatus();
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(kThinkingText));
  EXPECT_FALSE(manager->currentActivity().has_value());
  EXPECT_TRUE(feedback.played.empty());
  EXPECT_EQ(overlay.showCalls, 1);
  EXPECT_FALSE(overlay.visible);
}

// Dictation took the status first, but the request assigned thinking before the end. The end
// therefore does not reset the status to idle.
TEST_F(CompanionSystemDictationTest, RequestStartedBeforeTheEndKeepsItsStatus) {
  make();
  manager->beginSystemDictationListening();
  manager->beginSystemDictationProcessing();
  ControlledRunner runner = startControlledRequest();
  manager->endSystemDictationRunStatus();
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(kThinkingText));
}

// Each event becomes a snake_case name plus a JSON object whose keys follow the event's fields in
// order. Started carries no properties, so it gives an empty object. The HUD message is shown for
// 1.5.
TEST_F(CompanionSystemDictationTest, TheControllersReportsBecomeAnalyticsEventsAndToasts) {
  make();
  using E = SystemDictationAnalyticsEvent;
  const std::vector<std::pair<E, std::string>> table = {
      {E{E::Started{}}, R"({})"},
      {E{E::Inserted{false, "chat", 120, 340, 25, "replaced"}},
       R"({"used_fallback_text":false,"app_category":"chat","format_ms":120,"total_ms":340,"raw_visible_ms":25,"replacement":"replaced"})"},
      {E{E::CopiedToClipboard{10, 20, "kept_check_failed"}},
       R"({"format_ms":10,"total_ms":20,"replacement":"kept_check_failed"})"},
      {E{E::ClipboardUnavailable{0, 30, "legacy_disabled"}},
       R"({"format_ms":0,"total_ms":30,"replacement":"legacy_disabled"})"},
      {E{E::Edited{"unknown", 5, 9, "applied", 7, 15}},
       R"({"app_category":"unknown","format_ms":5,"total_ms":9,"outcome":"applied","selected_characters":7,"instruction_characters":15})"},
  };
  for (const auto& [event, properties] : table) manager->trackSystemDictation(event);
  EXPECT_EQ(analytics.names(), (std::vector<std::string>{"system_dictation_started", "system_dictation_inserted",
                                                         "system_dictation_copied_to_clipboard",
                                                         "system_dictation_clipboard_unavailable",
                                                         "system_dictation_edited"}));
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(analytics.events[i].properties().dump(), table[i].second);

  manager->presentSystemDictationHUD(QStringLiteral("Copied to clipboard"));
  EXPECT_EQ(hud.shown, (std::vector<std::pair<QString, double>>{{QStringLiteral("Copied to clipboard"), 1.5}}));
}

// The collaborators are built by hand so that the controller factory can be counted. built is
// already 1 after the first send, even though that transition is none, and it stays 1 for every
// later transition. The controller sees the two presses and the one release, while the run status
// stays idle.
TEST_F(CompanionSystemDictationTest, DictationShortcutGoesToTheControllerBuiltOnFirstUse) {
  int built = 0;
  FakeSystemDictationController* controller = nullptr;
  CompanionManager::Collaborators c;
  c.recorder = &recorder;
  c.shortcutMonitor = &monitor;
  c.clock = &clock;
  c.historyRecorder = [](const QString&, const QString&) {};
  c.makeSystemDictationController = [&built, &controller](CompanionManager&) {
    ++built;
    auto made = std::make_unique<FakeSystemDictationController>();
    controller = made.get();
    return made;
  };
  manager = std::make_unique<CompanionManager>(std::move(c));
  manager->start();
  using T = ZindoPushToTalkShortcut::ShortcutTransition;
  for (T t : {T::none, T::pressed, T::released, T::pressed}) {
    monitor.send(ZindoPushToTalkShortcut::ShortcutKind::dictation, t);
    drainEvents();
    EXPECT_EQ(built, 1);
  }
  EXPECT_EQ(controller->presses, 2);
  EXPECT_EQ(controller->releases, 1);
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::idle());
  manager->stop();
}

// A pending approval blocks a session, and cancelling it, once the queue is drained, allows one
// again.
TEST_F(CompanionSystemDictationTest, PendingApprovalBlocksASession) {
  make();
  auto answers = ask(approval("Run command?", "ls"));
  EXPECT_FALSE(manager->canStartSystemDictationSession());
  manager->cancelPendingApproval();
  drainEvents();
  EXPECT_TRUE(manager->canStartSystemDictationSession());
}

}  // namespace
}  // namespace kestrin::test
