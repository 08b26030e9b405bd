// The shortcut intake on its own: what a command hold asks of the recorder and reports, and where
// the dictation shortcut goes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/coordinator/CompanionShortcutIntake.h"
#include "fakes/voice/FakeDictationManager.h"
#include "fakes/voice/FakeSystemDictationController.h"
#include "support/EventLoop.h"
#include "support/Spawn.h"

namespace kestrin::test {
namespace {

using Kind = ZindoPushToTalkShortcut::ShortcutKind;
using T = ZindoPushToTalkShortcut::ShortcutTransition;

// One shortcut event fed to the intake, naming which shortcut moved and how.
struct Press {
  Kind kind;
  T transition;
};

// One row of the parameterised table: the presses to send and the recorder, hook and controller
// activity they must produce.
struct IntakeCase {
  const char* name;
  // Sets the fake recorder's microphoneButton flag before the intake is made, so every press in
  // the row meets a busy recorder.
  bool recorderBusy;  // another dictation is in progress throughout
  std::vector<Press> presses;
  std::vector<std::string> reported;  // the hold hooks, in order
  // Compared with the fake recorder's startCalls and stopCalls after the last press.
  int starts, stops;                  // recorder calls
  // Counted on the last controller the factory handed out, or taken as zero when none was made.
  int dictationPresses, dictationReleases;
  // Counts calls to makeDictationController. The NoneDoesNothing row expects 1 because its
  // dictation transition of none still creates the controller while reaching nothing else.
  int controllersMade;  // any dictation transition makes it, none included
};

class CompanionShortcutIntakeTest : public ::testing::TestWithParam<IntakeCase> {
 protected:
  // The intake is dropped first and pending events are drained afterwards. Work its destruction
  // queued therefore runs while the hooks' captured fixture is still alive, before spawned tasks
  // are destroyed.
  void TearDown() override {
    intake.reset();
    drainEvents();
    destroyAllSpawned();
  }

  // Every hook writes into the fixture's own vectors. Passing withController as false leaves
  // makeDictationController empty, so the intake has no way to build a dictation controller.
  void make(ZindoDictationManaging* withRecorder, bool withController = true) {
    CompanionShortcutIntake::Hooks hooks;
    hooks.holdStarted = [this] { reported.push_back("started"); };
    hooks.holdReleased = [this] { reported.push_back("released"); };
    hooks.transcript = [this](const QString& t) { transcripts.push_back(t); };
    if (withController) {
      hooks.makeDictationController = [this]() -> std::unique_ptr<SystemDictationControlling> {
        ++controllersMade;
        auto made = std::make_unique<FakeSystemDictationController>();
        // The intake owns the controller; this raw pointer only lets the test read the fake's
        // press and release counts after the run.
        controller = made.get();
        return made;
      };
    }
    intake = std::make_unique<CompanionShortcutIntake>(withRecorder, std::move(hooks));
  }

  FakeDictationManager recorder;
  std::vector<std::string> reported;
  std::vector<QString> transcripts;
  int controllersMade = 0;
  FakeSystemDictationController* controller = nullptr;
  std::unique_ptr<CompanionShortcutIntake> intake;
};

TEST_P(CompanionShortcutIntakeTest, RoutesEachTransition) {
  const IntakeCase& c = GetParam();
  recorder.microphoneButton = c.recorderBusy;
  make(&recorder);
  for (const Press& p : c.presses) {
    intake->handle({p.kind, p.transition});
    // Draining after each transition lets any work it queued finish before the next one arrives,
    // so the order of the reported hooks is deterministic.
    drainEvents();
  }
  EXPECT_EQ(reported, c.reported);
  EXPECT_EQ(recorder.startCalls, c.starts);
  EXPECT_EQ(recorder.stopCalls, c.stops);
  EXPECT_EQ(controllersMade, c.controllersMade);
  EXPECT_EQ(controller ? controller->presses : 0, c.dictationPresses);
  EXPECT_EQ(controller ? controller->releases : 0, c.dictationReleases);
}

// Worked rows follow. In the busy row the press is dropped, giving no "started" and no start call,
// yet the release still reports and stops once. Two presses in a row start twice and stop nothing.
// Three dictation transitions make one controller that sees 2 presses and 1 release.
INSTANTIATE_TEST_SUITE_P(
    Transitions, CompanionShortcutIntakeTest,
    ::testing::Values(
        IntakeCase{"HoldStartsAndStopsTheRecorder", false, {{Kind::command, T::pressed}, {Kind::command, T::released}},
                   {"started", "released"}, 1, 1, 0, 0, 0},
        IntakeCase{"NoneDoesNothing", false, {{Kind::command, T::none}, {Kind::dictation, T::none}}, {}, 0, 0, 0, 0, 1},
        IntakeCase{"PressWhileTheRecorderIsBusyIsIgnored", true,
                   {{Kind::command, T::pressed}, {Kind::command, T::released}}, {"released"}, 0, 1, 0, 0, 0},
        IntakeCase{"EveryPressStartsAgain", false, {{Kind::command, T::pressed}, {Kind::command, T::pressed}},
                   {"started", "started"}, 2, 0, 0, 0, 0},
        IntakeCase{"DictationGoesToOneControllerMadeOnFirstUse", false,
                   {{Kind::dictation, T::pressed}, {Kind::dictation, T::released}, {Kind::dictation, T::pressed}},
                   {}, 0, 0, 2, 1, 1},
        IntakeCase{"DictationLeavesTheCommandHoldAlone", false,
                   {{Kind::command, T::pressed}, {Kind::dictation, T::pressed}, {Kind::command, T::released}},
                   {"started", "released"}, 1, 1, 1, 0, 1}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.name); });

// The transcript arrives only after the hold has been released, when the fake recorder submits
// text; it must pass unchanged to the transcript hook.
TEST_F(CompanionShortcutIntakeTest, TheHoldsTranscriptReachesItsHook) {
  make(&recorder);
  intake->handle({Kind::command, T::pressed});
  intake->handle({Kind::command, T::released});
  drainEvents();
  recorder.submit(QStringLiteral("what time is it"));
  EXPECT_EQ(transcripts, std::vector<QString>{QStringLiteral("what time is it")});
}

// With a null recorder and no controller factory, the hold hooks must still fire in order. The
// dictation press has nowhere to go and must add nothing.
TEST_F(CompanionShortcutIntakeTest, WithoutRecorderOrControllerOnlyTheStatusFollows) {
  make(nullptr, false);
  intake->handle({Kind::command, T::pressed});
  intake->handle({Kind::command, T::released});
  intake->handle({Kind::dictation, T::pressed});
  EXPECT_EQ(reported, (std::vector<std::string>{"started", "released"}));
}

}  // namespace
}  // namespace kestrin::test
