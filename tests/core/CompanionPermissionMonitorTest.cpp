// The permission monitor on its own, against a checker whose reads the test can hold: a read is
// never doubled, a stopped read changes nothing, and the poll keeps its interval.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/coordinator/CompanionPermissionMonitor.h"
#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/OneShot.h"
#include "support/Spawn.h"
#include "platform/permissions/PermissionChecking.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;

// Answers set by the test; while holdReads is set an accessibility read waits for releaseReads().
class GatedPermissionChecker final : public PermissionChecking {
 public:
  // Answers returned by each read; tests change them between reads.
  bool accessibility = false;
  bool screenRecording = false;
  bool microphone = false;
  // Holds accessibility reads only; the screen-recording and microphone reads always answer at
  // once.
  bool holdReads = false;
  bool holdProbe = false;
  int reads = 0;
  // Accessibility reads begun and not yet finished; `mostReadsAtOnce` keeps the peak, which
  // exposes overlapping reads.
  int readsInFlight = 0;
  int mostReadsAtOnce = 0;
  int probes = 0;
  // Default probe outcome: a 320 by 240 capture with no error.
  ScreenContentProbeResult probe{true, 320, 240, {}};

  void releaseReads() {
    // Held reads and held probes share this list, so one call resumes both.
    for (auto& gate : gates_) gate.send(true);
    gates_.clear();
  }

  Task<bool> hasAccessibilityPermission(std::stop_token token) override {
    ++reads;
    // Counted before any suspension, so a second read started while the first is held pushes the
    // peak to 2.
    mostReadsAtOnce = std::max(mostReadsAtOnce, ++readsInFlight);
    if (holdReads) {
      auto [gate, wait] = makeOneShot<bool>();
      gates_.push_back(std::move(gate));
      // Whatever the wait yields is ignored; a release and a stop request both let the read
      // finish.
      co_await wait.wait(token);
    }
    --readsInFlight;
    co_return accessibility;
  }
  Task<bool> hasScreenRecordingPermission(std::stop_token) override { co_return screenRecording; }
  Task<bool> hasMicrophonePermission(std::stop_token) override { co_return microphone; }
  Task<ScreenContentProbeResult> captureScreenContentProbe(std::stop_token token) override {
    // Counted before the hold, so a probe abandoned while held still counts as an attempt.
    ++probes;
    if (holdProbe) {
      auto [gate, wait] = makeOneShot<bool>();
      gates_.push_back(std::move(gate));
      co_await wait.wait(token);
    }
    co_return probe;
  }

 private:
  std::vector<OneShotSender<bool>> gates_;
};

class CompanionPermissionMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink = ConsoleLine::setSink([this](const std::string& line) { printed.push_back(line); });
  }
  void TearDown() override {
    monitor.reset();
    drainEvents();
    destroyAllSpawned();
    ConsoleLine::setSink(previousSink);
  }

  // A null checker falls back to the fixture's gated checker; the hooks only record what the
  // monitor reports.
  void make(CompanionPermissionMonitor::Options options = {}, PermissionChecking* checker = nullptr) {
    CompanionPermissionMonitor::Hooks hooks;
    hooks.accessibilityRead = [this](bool granted) { accessibilityReads.push_back(granted); };
    hooks.changed = [this] { ++changes; };
    monitor = std::make_unique<CompanionPermissionMonitor>(checker ? checker : &permissions, &defaults, clock, options,
                                                           std::move(hooks));
  }

  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    drainEvents();
  }

  GatedPermissionChecker permissions;
  MemoryDefaultsStore defaults;
  ManualClock clock;
  std::vector<bool> accessibilityReads;
  int changes = 0;
  std::vector<std::string> printed;
  ConsoleLine::Sink previousSink;
  std::unique_ptr<CompanionPermissionMonitor> monitor;
};

enum class Op { start, stop, refresh, hold, release, advance };

struct Step {
  Op op;
  // Used only by Op::advance.
  std::chrono::milliseconds by{};
};

struct ReadCase {
  const char* name;
  CompanionPermissionMonitor::Options options;
  std::vector<Step> steps;
  int reads;  // reads started
};

class CompanionPermissionMonitorReads : public CompanionPermissionMonitorTest,
                                        public ::testing::WithParamInterface<ReadCase> {};

// Events are drained after every step, so a read a step starts has begun before the next step
// runs.
TEST_P(CompanionPermissionMonitorReads, NeverReadsTwiceAtOnce) {
  const ReadCase& c = GetParam();
  make(c.options);
  for (const Step& step : c.steps) {
    switch (step.op) {
      case Op::start: monitor->start(); break;
      case Op::stop: monitor->stop(); break;
      case Op::refresh: monitor->refresh(); break;
      case Op::hold: permissions.holdReads = true; break;
      case Op::release:
        permissions.holdReads = false;
        permissions.releaseReads();
        break;
      case Op::advance: advance(step.by); break;
    }
    drainEvents();
  }
  EXPECT_EQ(permissions.reads, c.reads);
  // Any overlap between two accessibility reads would raise this peak above 1.
  EXPECT_LE(permissions.mostReadsAtOnce, 1);
}

// With the default options the poll fires every 1500 ms. For example, in
// PollCatchesUpOnTheTickAfterTheRefresh, start reads once (1) and the held refresh reads again
// (2). The first tick is skipped because that read is still out; after the release the next tick
// reads (3). In ShorterIntervalIsHonoured a 500 ms interval gives the start read plus two ticks, 3
// in all. PollWaitsItsWholeInterval shows that 1499 ms adds no read.
INSTANTIATE_TEST_SUITE_P(
    Reads, CompanionPermissionMonitorReads,
    ::testing::Values(
        ReadCase{"RefreshWhileReadingIsNotDoubled", {}, {{Op::hold}, {Op::refresh}, {Op::refresh}}, 1},
        ReadCase{"RefreshAfterTheReadEndedReadsAgain", {}, {{Op::hold}, {Op::refresh}, {Op::release}, {Op::refresh}}, 2},
        ReadCase{"PollTickWhileARefreshReadsIsSkipped", {},
                 {{Op::start}, {Op::hold}, {Op::refresh}, {Op::advance, 1500ms}, {Op::advance, 1500ms}}, 2},
        ReadCase{"PollCatchesUpOnTheTickAfterTheRefresh", {},
                 {{Op::start}, {Op::hold}, {Op::refresh}, {Op::advance, 1500ms}, {Op::release}, {Op::advance, 1500ms}},
                 3},
        ReadCase{"StopDuringAReadLetsTheNextRefreshRead", {}, {{Op::hold}, {Op::refresh}, {Op::stop}, {Op::refresh}}, 2},
        ReadCase{"StopEndsThePoll", {}, {{Op::start}, {Op::stop}, {Op::advance, 3000ms}}, 1},
        ReadCase{"StartTwicePollsOnce", {}, {{Op::start}, {Op::start}, {Op::advance, 1500ms}}, 2},
        ReadCase{"StartAfterStopPollsAgain", {}, {{Op::start}, {Op::stop}, {Op::start}, {Op::advance, 1500ms}}, 3},
        ReadCase{"PollWaitsItsWholeInterval", {}, {{Op::start}, {Op::advance, 1499ms}}, 1},
        ReadCase{"ShorterIntervalIsHonoured", {500ms}, {{Op::start}, {Op::advance, 500ms}, {Op::advance, 500ms}}, 3}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The start read finds every permission still false, as the monitor starts; the three ticks then
// make four reads in all. Each read is reported to accessibilityRead, but `changed` fires only
// when a flag differs: once for the microphone and once for accessibility.
TEST_F(CompanionPermissionMonitorTest, EveryReadReportsAccessibilityButOnlyChangesAnnounce) {
  make();
  monitor->start();
  drainEvents();
  EXPECT_EQ(changes, 0) << "all false, as before";
  permissions.microphone = true;
  advance(1500ms);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(monitor->flags().microphone);
  advance(1500ms);
  EXPECT_EQ(changes, 1);
  permissions.accessibility = true;
  advance(1500ms);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(accessibilityReads, (std::vector<bool>{false, false, false, true}));
}

// The read is held, the checker's answers change and the monitor is stopped before release. The
// late answers must leave the flags at their defaults, fire no hook and print nothing.
TEST_F(CompanionPermissionMonitorTest, StoppedReadDropsItsAnswers) {
  make();
  permissions.holdReads = true;
  monitor->refresh();
  drainEvents();
  permissions.accessibility = true;
  permissions.microphone = true;
  monitor->stop();
  permissions.releaseReads();
  drainEvents();
  EXPECT_EQ(monitor->flags(), CompanionPermissionMonitor::Flags{});
  EXPECT_TRUE(accessibilityReads.empty());
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(printed.empty());
}

// stop() clears the requesting state at once without waiting for the held probe, whose gate is
// never released. A new request then probes again, and that second probe alone grants screen
// content, stores it in the defaults and fires one change.
TEST_F(CompanionPermissionMonitorTest, StopDuringTheProbeLetsTheNextRequestProbe) {
  make();
  permissions.holdProbe = true;
  monitor->requestScreenContent();
  drainEvents();
  EXPECT_TRUE(monitor->isRequestingScreenContent());
  monitor->stop();
  EXPECT_FALSE(monitor->isRequestingScreenContent());
  permissions.holdProbe = false;
  monitor->requestScreenContent();
  drainEvents();
  EXPECT_EQ(permissions.probes, 2);
  EXPECT_TRUE(monitor->flags().screenContent);
  EXPECT_TRUE(defaults.boolValue(SettingsKeys::screenContentPermission.key()));
  EXPECT_EQ(changes, 1);
}

// What each probe outcome prints and leaves behind. With no display to capture there is nothing
// to report; a probe never takes a granted flag back.
TEST_F(CompanionPermissionMonitorTest, ProbeOutcomes) {
  struct Case {
    const char* name;
    ScreenContentProbeResult probe;
    bool grantedBefore;
    std::vector<std::string> printed;
    bool granted;
  };
  // Marked as having no display at all, so nothing is printed for this outcome.
  ScreenContentProbeResult noDisplay;
  noDisplay.noDisplay = true;
  noDisplay.error = "No X display is set (DISPLAY is empty).";
  ScreenContentProbeResult refused;
  refused.error = "The X server refused to read the screen (error 8).";
  const std::vector<Case> cases = {
      {"captured", {true, 320, 240, {}}, false,
       {"🔑 Screen content capture result - width: 320, height: 240, didCapture: true"}, true},
      {"empty image", {true, 0, 240, {}}, false,
       {"🔑 Screen content capture result - width: 0, height: 240, didCapture: false"}, false},
      {"no display", noDisplay, false, {}, false},
      {"no display after a grant", noDisplay, true, {}, true},
      {"capture failed", refused, false,
       {"⚠️ Screen content permission request failed: The X server refused to read the screen (error 8)."}, false},
      {"capture failed after a grant", refused, true,
       {"⚠️ Screen content permission request failed: The X server refused to read the screen (error 8)."}, true},
  };
  // Each case seeds the stored grant before make() so the new monitor starts from it. The refresh
  // output is cleared before the probe, so only the probe's printed lines are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.setBool(SettingsKeys::screenContentPermission.key(), c.grantedBefore);
    make();
    monitor->refresh();
    drainEvents();
    printed.clear();
    permissions.probe = c.probe;
    monitor->requestScreenContent();
    drainEvents();
    EXPECT_FALSE(monitor->isRequestingScreenContent());
    EXPECT_EQ(printed, c.printed);
    // The flag and the stored setting must agree; the failed cases keep an earlier grant rather
    // than take it back.
    EXPECT_EQ(monitor->flags().screenContent, c.granted);
    EXPECT_EQ(defaults.boolValue(SettingsKeys::screenContentPermission.key()), c.granted);
  }
}

TEST_F(CompanionPermissionMonitorTest, WithoutACheckerNothingIsReadOrProbed) {
  CompanionPermissionMonitor::Hooks hooks;
  hooks.changed = [this] { ++changes; };
  // With no checker and no defaults store the monitor can still be started, refreshed and asked to
  // probe, but it reads nothing.
  CompanionPermissionMonitor bare(nullptr, nullptr, clock, {}, std::move(hooks));
  bare.start();
  bare.refresh();
  bare.requestScreenContent();
  advance(3000ms);
  EXPECT_FALSE(bare.isRequestingScreenContent());
  EXPECT_EQ(changes, 0);
  // All four names are listed, in this fixed order, when nothing was ever read.
  EXPECT_EQ(bare.missingNames(), (QStringList{"Microphone", "Accessibility", "Screen Recording", "Screen Content"}));
  bare.stop();
}

TEST_F(CompanionPermissionMonitorTest, MissingNamesFollowTheFlags) {
  struct Case {
    bool accessibility, screen, microphone, content;
    QStringList missing;
  };
  // Screen Content comes from the stored setting rather than the checker; the order of the names
  // stays fixed whichever of them are missing.
  const Case cases[] = {
      {true, true, true, false, {"Screen Content"}},
      {false, true, false, true, {"Microphone", "Accessibility"}},
      {true, false, true, true, {"Screen Recording"}},
      {true, true, true, true, {}},
  };
  for (const Case& c : cases) {
    permissions.accessibility = c.accessibility;
    permissions.screenRecording = c.screen;
    permissions.microphone = c.microphone;
    defaults.setBool(SettingsKeys::screenContentPermission.key(), c.content);
    make();
    monitor->refresh();
    drainEvents();
    EXPECT_EQ(monitor->missingNames(), c.missing);
    // allGranted is true exactly when no name is missing, as in the last case.
    EXPECT_EQ(monitor->allGranted(), c.missing.isEmpty());
  }
}

}  // namespace
}  // namespace kestrin::test
