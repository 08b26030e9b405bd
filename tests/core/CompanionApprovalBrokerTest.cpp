// The approval broker on its own: every waiter answered exactly once whichever path ends it, the
// per-turn memory, and what the coordinator is told on the way.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/requests/CompanionApprovalBroker.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"

namespace kestrin::test {
namespace {

using Decision = CodexAppServerApprovalDecision;
using Kind = CodexAppServerApprovalRequest::Kind;

CodexAppServerApprovalRequest request(std::string title, std::string detail, Kind kind = Kind::commandExecution) {
  CodexAppServerApprovalRequest r;
  r.kind = kind;
  r.title = std::move(title);
  r.detail = std::move(detail);
  return r;
}

// Coroutine standing in for the agent side of an approval. It suspends on the broker until some
// path ends the request, then appends the decision. An empty vector therefore means the request is
// still waiting, and a second entry would mean a double answer.
Task<void> waitForAnswer(CompanionApprovalBroker* broker, CodexAppServerApprovalRequest r,
                         std::shared_ptr<std::vector<Decision>> answers) {
  const Decision decision = co_await broker->request(std::move(r));
  answers->push_back(decision);
}

class CompanionApprovalBrokerTest : public ::testing::Test {
 protected:
  // Order matters here. Resetting the broker first ends any waiter still parked on it, and the
  // GoingAwayAnswersCancel case shows that ending is a cancel. Draining then lets those coroutines
  // record their answers before the spawned tasks are destroyed.
  void TearDown() override {
    broker.reset();
    drainEvents();
    destroyAllSpawned();
  }

  // Every hook writes into fixture fields, so tests inspect what the coordinator would have seen.
  // The shown and answered hooks also check broker state at the moment each is called.
  void make() {
    CompanionApprovalBroker::Hooks hooks;
    // The lambda reads the field through this on each call, so the value in force is the one at
    // call time, not the one at make.
    hooks.memoryEnabled = [this] { return memoryEnabled; };
    // Counts title changes. AnswerReportsWhetherSomethingWasPending expects one when a request is
    // shown and one when it is answered.
    hooks.titleChanged = [this] { ++titleChanges; };
    hooks.shown = [this](const CodexAppServerApprovalRequest& r) {
      // The coordinator reads the broker from here: the request is already the pending one.
      shown.push_back(r.detail);
      EXPECT_TRUE(broker->isPending());
      EXPECT_EQ(broker->pendingTitle(), QString::fromStdString(r.title));
    };
    hooks.answered = [this](bool accepted) {
      // ...and here it is already gone, so "an approval waits" reads false.
      answered.push_back(accepted);
      EXPECT_FALSE(broker->isPending());
      EXPECT_FALSE(broker->pendingTitle().has_value());
    };
    hooks.debugLine = [this](const QString& line) { debug.push_back(line); };
    broker = std::make_unique<CompanionApprovalBroker>(std::move(hooks));
  }

  // Spawns the waiter and drains events, so on return the broker has either shown the request or
  // already answered it from memory. The shared vector stays readable after the coroutine is gone.
  std::shared_ptr<std::vector<Decision>> ask(CodexAppServerApprovalRequest r) {
    auto answers = std::make_shared<std::vector<Decision>>();
    spawn(waitForAnswer(broker.get(), std::move(r), answers));
    drainEvents();
    return answers;
  }

  bool memoryEnabled = true;
  int titleChanges = 0;
  std::vector<std::string> shown;
  std::vector<bool> answered;
  std::vector<QString> debug;
  // Declared last, so it is destroyed before the vectors its hooks write into.
  std::unique_ptr<CompanionApprovalBroker> broker;
};

// Each act maps onto one broker call in the table test. Because destroy resets the broker, it can
// only be a case's final step.
enum class Act { ask, accept, decline, stop, forgetTurn, destroy };

struct Step {
  Act act;
  // Only ask steps fill this; every other act leaves it default-built.
  CodexAppServerApprovalRequest request{};
};

struct BrokerCase {
  const char* name;
  bool memoryEnabled;
  std::vector<Step> steps;
  std::vector<std::optional<Decision>> answers;  // per asked request, in order; none: still waiting
  std::vector<std::string> shown;                // the details shown to the user
  std::vector<bool> answeredHook;                // what the coordinator was told was answered
};

// kPush and kRemove share a title but differ in detail. kEdit shares kPush's detail but is a
// fileChange. The table uses them to show that a remembered approval needs title, detail and kind
// to match.
const auto kPush = request("Run command?", "git push");
const auto kRemove = request("Run command?", "rm -rf build");
const auto kEdit = request("Apply file changes?", "git push", Kind::fileChange);

class CompanionApprovalBrokerTable : public CompanionApprovalBrokerTest,
                                     public ::testing::WithParamInterface<BrokerCase> {};

// For example, in NewerRequestCancelsTheOlder the second ask ends the first with cancel and the
// accept reaches the second. The answers fold to cancel, accept, and the coordinator hears false,
// then true.
TEST_P(CompanionApprovalBrokerTable, AnswersEachWaiterOnce) {
  const BrokerCase& c = GetParam();
  memoryEnabled = c.memoryEnabled;
  make();
  std::vector<std::shared_ptr<std::vector<Decision>>> asked;
  for (const Step& step : c.steps) {
    switch (step.act) {
      case Act::ask: asked.push_back(ask(step.request)); break;
      case Act::accept: broker->answer(Decision::accept); break;
      case Act::decline: broker->answer(Decision::cancel); break;
      case Act::stop: broker->cancelForStop(); break;
      case Act::forgetTurn: broker->forgetTurn(); break;
      case Act::destroy: broker.reset(); break;
    }
    // Draining after every act lets resumed waiters record their decisions before the next act
    // runs.
    drainEvents();
  }
  std::vector<std::optional<Decision>> answers;
  for (const auto& a : asked) {
    EXPECT_LE(a->size(), 1u) << "a waiter was answered twice";
    // Folds each waiter's record into at most one decision. A waiter that was never answered
    // becomes nullopt.
    answers.push_back(a->empty() ? std::nullopt : std::optional<Decision>(a->front()));
  }
  EXPECT_EQ(answers, c.answers);
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(answered, c.answeredHook);
}

// The answeredHook column shows which endings reach the coordinator. User accept and decline are
// reported, and a superseded request is reported as false. Stop and destruction report nothing,
// and a repeat taken from memory is neither shown nor reported.
INSTANTIATE_TEST_SUITE_P(
    Paths, CompanionApprovalBrokerTable,
    ::testing::Values(
        BrokerCase{"AcceptedRepeatIsAcceptedWithoutShowing", true,
                   {{Act::ask, kPush}, {Act::accept}, {Act::ask, kPush}},
                   {Decision::accept, Decision::accept}, {"git push"}, {true}},
        BrokerCase{"SameTitleOtherDetailIsShown", true,
                   {{Act::ask, kPush}, {Act::accept}, {Act::ask, kRemove}},
                   {Decision::accept, std::nullopt}, {"git push", "rm -rf build"}, {true}},
        BrokerCase{"SameDetailOtherKindIsShown", true,
                   {{Act::ask, kPush}, {Act::accept}, {Act::ask, kEdit}},
                   {Decision::accept, std::nullopt}, {"git push", "git push"}, {true}},
        BrokerCase{"ANewTurnForgets", true,
                   {{Act::ask, kPush}, {Act::accept}, {Act::forgetTurn}, {Act::ask, kPush}},
                   {Decision::accept, std::nullopt}, {"git push", "git push"}, {true}},
        BrokerCase{"MemoryOffAlwaysShows", false,
                   {{Act::ask, kPush}, {Act::accept}, {Act::ask, kPush}},
                   {Decision::accept, std::nullopt}, {"git push", "git push"}, {true}},
        BrokerCase{"DeclinedIsNotRemembered", true,
                   {{Act::ask, kPush}, {Act::decline}, {Act::ask, kPush}},
                   {Decision::cancel, std::nullopt}, {"git push", "git push"}, {false}},
        BrokerCase{"NewerRequestCancelsTheOlder", true,
                   {{Act::ask, kPush}, {Act::ask, kRemove}, {Act::accept}},
                   {Decision::cancel, Decision::accept}, {"git push", "rm -rf build"}, {false, true}},
        BrokerCase{"StopCancelsSilentlyAndRemembersNothing", true,
                   {{Act::ask, kPush}, {Act::stop}, {Act::accept}, {Act::ask, kPush}},
                   {Decision::cancel, std::nullopt}, {"git push", "git push"}, {}},
        BrokerCase{"AnswersWithNothingPendingDoNothing", true,
                   {{Act::accept}, {Act::decline}, {Act::stop}},
                   {}, {}, {}},
        BrokerCase{"GoingAwayAnswersCancel", true,
                   {{Act::ask, kPush}, {Act::destroy}},
                   {Decision::cancel}, {"git push"}, {}}),
    [](const ::testing::TestParamInfo<BrokerCase>& info) { return std::string(info.param.name); });

// answer and cancelForStop return false when nothing is pending. After one ask, the first answer
// returns true and the next returns false. The title count goes to 1 on show and 2 on answer; the
// waiter's decision is read only after a drain.
TEST_F(CompanionApprovalBrokerTest, AnswerReportsWhetherSomethingWasPending) {
  make();
  EXPECT_FALSE(broker->answer(Decision::accept));
  EXPECT_FALSE(broker->cancelForStop());
  auto answers = ask(kPush);
  EXPECT_EQ(titleChanges, 1);
  EXPECT_TRUE(broker->answer(Decision::accept));
  EXPECT_FALSE(broker->answer(Decision::cancel));
  EXPECT_EQ(titleChanges, 2);
  drainEvents();
  EXPECT_EQ(*answers, std::vector<Decision>{Decision::accept});
}

// One debug line per ending: the accept, the repeat answered from memory (with its quoted title),
// and the cancel by stop. Showing the two requests adds no line, since the list holds exactly
// these three.
TEST_F(CompanionApprovalBrokerTest, DebugLinesNameEveryEnding) {
  make();
  auto first = ask(kPush);
  broker->answer(Decision::accept);
  auto repeat = ask(kPush);
  auto second = ask(kRemove);
  broker->cancelForStop();
  EXPECT_EQ(debug, (std::vector<QString>{QStringLiteral("App Server approval accepted"),
                                         QStringLiteral("approval: auto-accepted repeat 'Run command?'"),
                                         QStringLiteral("App Server approval cancelled")}));
}

}  // namespace
}  // namespace kestrin::test
