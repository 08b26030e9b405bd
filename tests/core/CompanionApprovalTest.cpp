// The one pending approval: asked in the island, answered exactly once, and remembered for the
// rest of the turn once accepted.

#include "core/CompanionManagerFixture.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin::test {
namespace {

using Decision = CodexAppServerApprovalDecision;
using Kind = CodexAppServerApprovalRequest::Kind;

// Unlike the broker table, these acts drive the manager. turnStarted reports turn-2 on thread-1, a
// different turn from the turn-1 the test opens with.
enum class Act { ask, accept, decline, turnStarted, turnEnded };

struct ApprovalStep {
  Act act;
  CodexAppServerApprovalRequest request{};
};

struct ApprovalScenario {
  const char* name;
  bool memoryEnabled;
  std::vector<ApprovalStep> steps;
  // The answer each asked approval got, in the order they were asked.
  std::vector<std::optional<Decision>> answers;
  int timesAsked;  // approvalPrompt cues, one per request shown to the user
};

// kPushAgain is a separate object equal to kPush, so a repeat is recognised by its content and not
// by identity. kRemove and kEdit each differ from kPush in detail or in kind only.
const auto kPush = approval("Run command?", "git push");
const auto kPushAgain = approval("Run command?", "git push");
const auto kRemove = approval("Run command?", "rm -rf build");
const auto kEdit = approval("Apply file changes?", "git push", Kind::fileChange);

class CompanionApprovalScenarios : public CompanionManagerFixture,
                                   public ::testing::WithParamInterface<ApprovalScenario> {};

// A controlled request is started and turn-1 reported before any step, so every approval is asked
// inside a running turn.
TEST_P(CompanionApprovalScenarios, AsksAndAnswersAsExpected) {
  const ApprovalScenario& s = GetParam();
  // The memory setting is captured by value into the closure make receives, so each scenario fixes
  // it for the manager's lifetime.
  make([memory = s.memoryEnabled] { return memory; });
  ControlledRunner runner = startControlledRequest();
  progress(CodexAppServerTurnProgress::TurnStarted{"thread-1", "turn-1"});

  std::vector<std::shared_ptr<std::vector<Decision>>> asked;
  for (const ApprovalStep& step : s.steps) {
    switch (step.act) {
      case Act::ask: asked.push_back(ask(step.request)); break;
      // Accept and decline drain afterwards so the resumed waiter records its decision before the
      // next step.
      case Act::accept: manager->acceptPendingApproval(); drainEvents(); break;
      case Act::decline: manager->cancelPendingApproval(); drainEvents(); break;
      case Act::turnStarted: progress(CodexAppServerTurnProgress::TurnStarted{"thread-1", "turn-2"}); break;
      case Act::turnEnded: progress(CodexAppServerTurnProgress::TurnEnded{}); break;
    }
  }

  std::vector<std::optional<Decision>> answers;
  // An approval still waiting folds to nullopt. More than one entry would mean it was answered
  // twice.
  for (const auto& a : asked) {
    EXPECT_LE(a->size(), 1u) << "an approval was answered twice";
    answers.push_back(a->empty() ? std::nullopt : std::optional<Decision>(a->front()));
  }
  EXPECT_EQ(answers, s.answers);
  // Counts approvalPrompt cues among everything played. A repeat accepted from memory plays none,
  // so this count, the analytics count and timesAsked must all agree.
  int prompts = 0;
  for (ZindoAudioCue cue : feedback.cues()) prompts += cue == ZindoAudioCue::approvalPrompt;
  EXPECT_EQ(prompts, s.timesAsked);
  EXPECT_EQ(analytics.approvalRequested, s.timesAsked);

  // The final stop must end every request still waiting. Afterwards each waiter holds exactly one
  // decision, including those the scenario left pending.
  manager->stop();
  drainEvents();
  for (const auto& a : asked) EXPECT_EQ(a->size(), 1u) << "stop left an approval unanswered";
}

INSTANTIATE_TEST_SUITE_P(
    Memory, CompanionApprovalScenarios,
    ::testing::Values(
        ApprovalScenario{"RepeatInTheSameTurnIsAcceptedWithoutAsking", true,
                         {{Act::ask, kPush}, {Act::accept}, {Act::ask, kPushAgain}},
                         {Decision::accept, Decision::accept}, 1},
        ApprovalScenario{"SameTitleOtherCommandIsAskedAgain", true,
                         {{Act::ask, kPush}, {Act::accept}, {Act::ask, kRemove}},
                         {Decision::accept, std::nullopt}, 2},
        ApprovalScenario{"SameDetailOtherKindIsAskedAgain", true,
                         {{Act::ask, kPush}, {Act::accept}, {Act::ask, kEdit}},
                         {Decision::accept, std::nullopt}, 2},
        ApprovalScenario{"NextTurnAsksAgain", true,
                         {{Act::ask, kPush}, {Act::accept}, {Act::turnEnded}, {Act::turnStarted}, {Act::ask, kPush}},
                         {Decision::accept, std::nullopt}, 2},
        ApprovalScenario{"MemoryDisabledAlwaysAsks", false,
                         {{Act::ask, kPush}, {Act::accept}, {Act::ask, kPush}},
                         {Decision::accept, std::nullopt}, 2},
        ApprovalScenario{"DeclinedIsNotRemembered", true,
                         {{Act::ask, kPush}, {Act::decline}, {Act::ask, kPush}},
                         {Decision::cancel, std::nullopt}, 2},
        ApprovalScenario{"SecondRequestSupersedesTheFirst", true,
                         {{Act::ask, kPush}, {Act::ask, kRemove}, {Act::accept}},
                         {Decision::cancel, Decision::accept}, 2}),
    [](const ::testing::TestParamInfo<ApprovalScenario>& info) { return std::string(info.param.name); });

using CompanionApprovalTest = CompanionManagerFixture;

// A pending approval sets the title, a needsApproval status carrying that title, and the detail as
// latest summary. It also plays the prompt cue with no text and logs a waiting line. Declining
// returns cancel, clears the title, sets the summary to "Cancelled." and reports false once to
// analytics.
TEST_F(CompanionApprovalTest, PendingApprovalIsShownAndAnnounced) {
  make();
  ControlledRunner runner = startControlledRequest();
  auto answers = ask(approval("Run command?", "git push origin main"));

  EXPECT_EQ(manager->pendingApprovalTitle(), QStringLiteral("Run command?"));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::needsApproval(QStringLiteral("Run command?")));
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("git push origin main"));
  ASSERT_FALSE(feedback.played.empty());
  EXPECT_EQ(feedback.played.back(), std::make_pair(ZindoAudioCue::approvalPrompt, std::optional<QString>()));
  EXPECT_TRUE(manager->debugLog().lines().contains(QStringLiteral("Waiting for App Server approval: Run command?")));
  EXPECT_TRUE(answers->empty());

  manager->cancelPendingApproval();
  drainEvents();
  EXPECT_EQ(*answers, std::vector<Decision>{Decision::cancel});
  EXPECT_FALSE(manager->pendingApprovalTitle().has_value());
  EXPECT_EQ(manager->latestResultSummary(), QStringLiteral("Cancelled."));
  EXPECT_EQ(analytics.approvalResolved, std::vector<bool>{false});
}

// No controlled request is started here. The second ask alone cancels the first, analytics records
// one false, and the status moves to the newer title while the second waits for the user.
TEST_F(CompanionApprovalTest, SupersededApprovalIsReportedAsDeclined) {
  make();
  auto first = ask(approval("Run command?", "ls"));
  auto second = ask(approval("Apply file changes?", "README.md", Kind::fileChange));
  EXPECT_EQ(*first, std::vector<Decision>{Decision::cancel});
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(analytics.approvalResolved, std::vector<bool>{false});
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::needsApproval(QStringLiteral("Apply file changes?")));
  manager->acceptPendingApproval();
  drainEvents();
  EXPECT_EQ(*second, std::vector<Decision>{Decision::accept});
}

// After an accept, the status returns to working. It names the last tool call's activity when one
// was reported and falls back to the thinking text when none was. Each case makes a fresh manager
// and stops it at the end.
TEST_F(CompanionApprovalTest, AnsweringRestoresTheWorkingStatus) {
  struct Case {
    std::optional<std::string> activity;
    QString expected;
  };
  const Case cases[] = {{std::string("kestrin.desktop_action"), QStringLiteral("kestrin.desktop_action")},
                        {std::nullopt, QString::fromUtf16(KestrinRunStatus::kThinking)}};
  for (const Case& c : cases) {
    make();
    ControlledRunner runner = startControlledRequest();
    if (c.activity) progress(CodexAppServerTurnProgress::ToolCallStarted{*c.activity});
    auto answers = ask(approval("Run command?", "ls"));
    manager->acceptPendingApproval();
    drainEvents();
    EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(c.expected));
    EXPECT_EQ(*answers, std::vector<Decision>{Decision::accept});
    manager->stop();
  }
}

// A repeat answered from memory adds no status and plays no cue. analytics still holds only the
// first accept, so the repeat is not reported as resolved; its only trace is the last debug line.
TEST_F(CompanionApprovalTest, RepeatAcceptedWithoutAskingChangesNothingVisible) {
  make();
  ControlledRunner runner = startControlledRequest();
  auto first = ask(approval("Run command?", "ls"));
  manager->acceptPendingApproval();
  drainEvents();
  const auto statusesBefore = statuses.size();
  const auto cuesBefore = feedback.played.size();
  auto repeat = ask(approval("Run command?", "ls"));
  EXPECT_EQ(*repeat, std::vector<Decision>{Decision::accept});
  EXPECT_EQ(statuses.size(), statusesBefore);
  EXPECT_EQ(feedback.played.size(), cuesBefore);
  EXPECT_EQ(analytics.approvalResolved, std::vector<bool>{true});
  EXPECT_EQ(manager->debugLog().lines().back(), QStringLiteral("approval: auto-accepted repeat 'Run command?'"));
}

TEST_F(CompanionApprovalTest, ApprovalMemorySettingIsReadFromTheDefaults) {
  // Setting the default before make turns memory off without passing a closure. The identical
  // second request then waits, with its title pending.
  defaults.setBool(SettingsKeys::approvalMemoryDisabled.key(), true);
  make();
  auto first = ask(approval("Run command?", "ls"));
  manager->acceptPendingApproval();
  drainEvents();
  auto second = ask(approval("Run command?", "ls"));
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(manager->pendingApprovalTitle(), QStringLiteral("Run command?"));
}

// A stop-cancel answers the waiter but leaves the needsApproval status and analytics untouched.
// Afterwards nothing is pending, so resolve returns false and a user cancel does not write
// "Cancelled.".
TEST_F(CompanionApprovalTest, StopCancelSilentlyKeepsStatusAndMemory) {
  make();
  auto answers = ask(approval("Run command?", "ls"));
  manager->cancelPendingCodexAppServerApprovalForStop();
  drainEvents();
  EXPECT_EQ(*answers, std::vector<Decision>{Decision::cancel});
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::needsApproval(QStringLiteral("Run command?")));
  EXPECT_TRUE(analytics.approvalResolved.empty());
  EXPECT_FALSE(manager->resolvePendingCodexAppServerApproval(Decision::accept));
  manager->cancelPendingApproval();
  EXPECT_NE(manager->latestResultSummary(), QStringLiteral("Cancelled."));
}

// Starting a second request ends the first request's pending approval with cancel and resets the
// status to working with the thinking text.
TEST_F(CompanionApprovalTest, NewRequestCancelsThePendingApproval) {
  make();
  ControlledRunner first = startControlledRequest();
  auto answers = ask(approval("Run command?", "ls"));
  ControlledRunner second = startControlledRequest();
  EXPECT_EQ(*answers, std::vector<Decision>{Decision::cancel});
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::working(QString::fromUtf16(KestrinRunStatus::kThinking)));
}

// Destroying the manager while an approval waits answers it with cancel once events drain.
TEST_F(CompanionApprovalTest, CoordinatorGoingAwayAnswersCancel) {
  make();
  auto answers = ask(approval("Run command?", "ls"));
  manager.reset();
  drainEvents();
  EXPECT_EQ(*answers, std::vector<Decision>{Decision::cancel});
}

}  // namespace
}  // namespace kestrin::test
