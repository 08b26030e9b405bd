// The delegate's launch and quit over fake services: the banner, the launch event, which titled
// window a launch shows (onboarding first, settings while a permission is missing), the island's
// settings request, and the coordinator stopped on quit.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/CompanionAppDelegate.h"
#include "app/KestrinWindows.h"
#include "core/stores/KestrinMemoryStore.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "fakes/core/FakeOverlayWindowManager.h"
#include "fakes/core/RecordingAnalytics.h"
#include "fakes/platform/FakeAudioInputDeviceEnumerator.h"
#include "fakes/platform/FakePermissionChecker.h"
#include "fakes/ui/FakeScreenProvider.h"
#include "fakes/voice/FakeAudioFeedback.h"
#include "fakes/voice/FakeDictationManager.h"
#include "fakes/voice/FakeShortcutMonitor.h"
#include "platform/system/DefaultsStore.h"
#include "voice/recorder/AudioInputDeviceStore.h"
#include "support/ConsoleLine.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/Spawn.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/windows/PermissionRowsView.h"

namespace kestrin::test {
namespace {

// The never-reached co_return makes this function a coroutine returning Task, so it can serve as
// the transport factory; any test that reaches for an agent gets this error instead of a
// transport.
Task<CodexAppServerSessionStore::Transport> noAgent(std::stop_token) {
  throw std::runtime_error("no agent in this test");
  co_return nullptr;
}

// The fakes a delegate runs on; owned by the test and handed to the delegate without ownership.
struct FakeServices {
  // The memory store lives inside the temporary directory, so each fixture starts with an empty
  // one. The single 1920x1080 screen holds the pointer at (400, 400), which gives the island a
  // screen to place itself on.
  FakeServices() {
    EXPECT_TRUE(temp.isValid());
    memory = std::make_unique<KestrinMemoryStore>(temp.filePath(QStringLiteral("memory")));
    screens.screenList = {FakeScreenProvider::plain(QStringLiteral("left"), QRectF(0, 0, 1920, 1080))};
    screens.pointer = QPointF(400, 400);
  }

  // Every pointer refers to a member of this object, so the FakeServices must outlive any delegate
  // built from these Services. The delegate and the coordinator share one defaults store, so a
  // test's writes reach both.
  CompanionAppDelegate::Services services() {
    CompanionAppDelegate::Services s;
    s.defaults = &defaults;
    s.screens = &screens;
    CompanionManager::Collaborators& c = s.collaborators;
    c.defaults = &defaults;
    c.workspaceSettingsStore = &workspace;
    c.memoryStore = memory.get();
    c.recorder = &recorder;
    c.shortcutMonitor = &monitor;
    c.overlayWindowManager = &overlay;
    c.audioFeedback = &feedback;
    c.permissions = &permissions;
    c.analytics = &analytics;
    c.clock = &clock;
    // History entries are dropped; no test here checks them.
    c.historyRecorder = [](const QString&, const QString&) {};
    c.codexAppServerTransportFactory = noAgent;
    // Each call of startAtLaunch is counted, so a test can check that the launch asked for it
    // exactly once.
    s.startAtLaunch = [this] { ++launchStarts; };
    return s;
  }

  // Members are destroyed in reverse order, so the memory store goes before this directory is
  // removed.
  QTemporaryDir temp;
  MemoryDefaultsStore defaults;
  // The workspace store takes the defaults by reference, which works because defaults is declared,
  // and so built, just before it.
  WorkspaceSettingsStore workspace{defaults};
  std::unique_ptr<KestrinMemoryStore> memory;
  FakeDictationManager recorder;
  FakeShortcutMonitor monitor;
  FakeOverlayWindowManager overlay;
  FakeAudioFeedback feedback;
  FakePermissionChecker permissions;
  RecordingAnalytics analytics;
  ManualClock clock;
  FakeScreenProvider screens;
  int launchStarts = 0;
};

// Every line the app prints goes into printed instead of the console, so tests can compare the
// banner line by line.
class CompanionAppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink = ConsoleLine::setSink([this](const std::string& line) { printed.push_back(line); });
  }
  // The delegate is destroyed first, so anything it posts or spawns while shutting down is drained
  // and destroyed afterwards. The sink is restored last, so lines printed during teardown still
  // land in printed.
  void TearDown() override {
    delegate.reset();
    drainEvents();
    destroyAllSpawned();
    ConsoleLine::setSink(previousSink);
  }

  // Both window factories are replaced by counters plus showers that only append to events. The
  // settings shower records whether the island is expanded at the moment it runs, which is how a
  // test sees that the island collapsed before settings opened. It dereferences the toolbar
  // controller, so it may only run after launch has made one.
  CompanionAppDelegate& make() {
    CompanionAppDelegate::Options options;
    options.makeServices = [this] { return fakes.services(); };
    options.makeSettingsWindowController = [this](CompanionManager&, const CompanionAppDelegate::Services&) -> CompanionAppDelegate::WindowShower {
      ++settingsMade;
      return [this] {
        events.push_back(QStringLiteral("settings (expanded: %1)")
                             .arg(delegate->toolbarController()->isExpanded() ? "yes" : "no"));
      };
    };
    options.makeOnboardingWindowController = [this](CompanionManager&, const CompanionAppDelegate::Services&) -> CompanionAppDelegate::WindowShower {
      ++onboardingMade;
      return [this] { events.push_back(QStringLiteral("onboarding")); };
    };
    delegate = std::make_unique<CompanionAppDelegate>(std::move(options));
    return *delegate;
  }

  // Launch windows are chosen asynchronously; waiting up to five seconds for
  // hasFinishedLaunchWindows and then draining leaves events holding exactly what the launch
  // showed.
  void launch() {
    make().applicationDidFinishLaunching();
    ASSERT_TRUE(runUntil([this] { return delegate->hasFinishedLaunchWindows(); }, std::chrono::seconds(5)));
    drainEvents();
  }

  // Declared before the delegate, so the fakes outlive it when the fixture is destroyed.
  FakeServices fakes;
  std::unique_ptr<CompanionAppDelegate> delegate;
  std::vector<std::string> printed;
  ConsoleLine::Sink previousSink;
  QStringList events;
  int settingsMade = 0;
  int onboardingMade = 0;
};

// Constructing the delegate alone must not print, read permissions, start the shortcut monitor,
// build the island or any window controller, or record analytics; all of that waits for the launch
// call.
TEST_F(CompanionAppDelegateTest, MakingTheDelegateStartsNothing) {
  make();
  drainEvents();
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(fakes.permissions.accessibilityReads, 0);
  EXPECT_EQ(fakes.monitor.startCalls, 0);
  EXPECT_EQ(delegate->toolbarController(), nullptr);
  EXPECT_EQ(settingsMade + onboardingMade, 0);
  EXPECT_TRUE(fakes.analytics.names().empty());
}

TEST_F(CompanionAppDelegateTest, LaunchingPrintsTheBannerRecordsTheLaunchAndShowsTheIsland) {
  // Onboarded with every permission granted, so the launch shows no titled window and only the
  // island appears.
  fakes.defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), true);
  fakes.permissions.accessibility = fakes.permissions.screenRecording = fakes.permissions.microphone = true;
  fakes.defaults.setBool(QStringLiteral("hasScreenContentPermission"), true);
  launch();

  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[0], "🎯 Kestrin: Starting...");
  EXPECT_EQ(printed[1], "🎯 Kestrin: Version " KESTRIN_TEST_PROJECT_VERSION);
  EXPECT_EQ(fakes.analytics.names(), (std::vector<std::string>{"app_launched"}));
  // The value reads as 0 while contains is false: the delay was registered as a default rather
  // than written, so it never overrides a stored user value.
  EXPECT_EQ(fakes.defaults.value(QStringLiteral("NSInitialToolTipDelay")), QVariant(0));
  EXPECT_FALSE(fakes.defaults.contains(QStringLiteral("NSInitialToolTipDelay")));  // registered, not stored
  EXPECT_EQ(fakes.launchStarts, 1);
  // Both controllers are built on launch even when neither window is shown.
  EXPECT_EQ(settingsMade, 1);
  EXPECT_EQ(onboardingMade, 1);
  ASSERT_NE(delegate->toolbarController(), nullptr);
  ASSERT_NE(delegate->toolbarController()->window(), nullptr);
  EXPECT_TRUE(delegate->toolbarController()->window()->isVisible());
  // The coordinator runs: it read the permissions and, with Accessibility granted, listens.
  EXPECT_GE(fakes.permissions.accessibilityReads, 1);
  EXPECT_TRUE(fakes.monitor.running);
  // The four grants, three from the checker and screen content from defaults, together make
  // allPermissionsGranted true.
  EXPECT_TRUE(delegate->companionManager().allPermissionsGranted());
}

// Which titled window a launch shows, by onboarding state and permissions.
TEST_F(CompanionAppDelegateTest, TheLaunchShowsOnboardingFirstThenSettingsWhileAPermissionIsMissing) {
  struct Case {
    const char* name;
    std::optional<bool> onboardingCompleted;  // none: never written
    bool accessibility, screenRecording, microphone, screenContent;
    QStringList expected;
  };
  // Onboarding wins over permissions: an unset or false flag shows onboarding even with everything
  // granted. Once onboarded, any single missing permission shows settings, and screen content
  // counts as missing unless its defaults flag is written.
  const std::vector<Case> cases = {
      {"first launch, nothing granted", std::nullopt, false, false, false, false, {"onboarding"}},
      {"first launch, all granted", std::nullopt, true, true, true, true, {"onboarding"}},
      {"onboarding left unfinished", false, true, true, true, true, {"onboarding"}},
      {"all four granted", true, true, true, true, true, {}},
      {"accessibility missing", true, false, true, true, true, {"settings (expanded: no)"}},
      {"screen recording missing", true, true, false, true, true, {"settings (expanded: no)"}},
      {"microphone missing", true, true, true, false, true, {"settings (expanded: no)"}},
      {"screen content never granted", true, true, true, true, false, {"settings (expanded: no)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServices& f = fakes;
    // Fresh defaults for each case, so no flag from the case before leaks in; the three permission
    // fields are overwritten below for the same reason.
    f.defaults = MemoryDefaultsStore();
    if (c.onboardingCompleted) f.defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), *c.onboardingCompleted);
    if (c.screenContent) f.defaults.setBool(QStringLiteral("hasScreenContentPermission"), true);
    f.permissions.accessibility = c.accessibility;
    f.permissions.screenRecording = c.screenRecording;
    f.permissions.microphone = c.microphone;
    events.clear();
    launch();
    EXPECT_EQ(events, c.expected);
    // Each case quits and destroys its delegate before the next launch builds a new one over the
    // same fakes.
    delegate->applicationWillTerminate();
    delegate.reset();
    drainEvents();
  }
}

// With nothing missing the launch shows no window, so the only event afterwards comes from the
// island's own request.
TEST_F(CompanionAppDelegateTest, TheIslandsSettingsRequestCollapsesTheIslandFirst) {
  fakes.defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), true);
  fakes.permissions.accessibility = fakes.permissions.screenRecording = fakes.permissions.microphone = true;
  fakes.defaults.setBool(QStringLiteral("hasScreenContentPermission"), true);
  launch();
  ASSERT_TRUE(events.isEmpty());
  KestrinToolbarController* toolbar = delegate->toolbarController();
  toolbar->setExpanded(true);
  ASSERT_TRUE(toolbar->isExpanded());
  // A copy of the callback, so it can still be called after the delegate that installed it is
  // gone.
  std::function<void()> openSettings = toolbar->onOpenSettings;
  // The shower records "no" although the island was expanded just above: the request collapses the
  // island before it shows settings.
  openSettings();
  EXPECT_EQ(events, QStringList{"settings (expanded: no)"});

  // A request that arrives after the delegate is gone does nothing.
  delegate.reset();
  openSettings();
  EXPECT_EQ(events.size(), 1);
}

// Another launch while this one runs: the island, then onboarding while it is unfinished, else
// settings; nothing before launching has finished or after quitting.
TEST_F(CompanionAppDelegateTest, ALaterLaunchShowsOnboardingOrSettings) {
  fakes.permissions.accessibility = fakes.permissions.screenRecording = fakes.permissions.microphone = true;
  fakes.defaults.setBool(QStringLiteral("hasScreenContentPermission"), true);
  // A reopen before the launch has finished must not show anything.
  make().applicationShouldHandleReopen();
  EXPECT_TRUE(events.isEmpty()) << "before launching";

  // Written as false rather than left absent; either way onboarding counts as unfinished.
  fakes.defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), false);
  delegate.reset();
  launch();
  EXPECT_EQ(events, QStringList{"onboarding"});
  // Every reopen while onboarding is unfinished shows onboarding again, even though it already
  // showed at launch.
  delegate->applicationShouldHandleReopen();
  EXPECT_EQ(events, (QStringList{"onboarding", "onboarding"}));

  fakes.defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), true);
  // The island is hidden first, so the reopen is seen to show it again as well as opening
  // settings.
  delegate->toolbarController()->window()->hide();
  delegate->applicationShouldHandleReopen();
  EXPECT_EQ(events, (QStringList{"onboarding", "onboarding", "settings (expanded: no)"}));
  EXPECT_TRUE(delegate->toolbarController()->window()->isVisible()) << "the island shows again";

  // After quitting, a reopen is ignored and events stays at three.
  delegate->applicationWillTerminate();
  delegate->applicationShouldHandleReopen();
  EXPECT_EQ(events.size(), 3);
}

TEST_F(CompanionAppDelegateTest, QuittingStopsTheCoordinatorOnce) {
  fakes.defaults.setBool(QStringLiteral("hasCompletedKestrinOnboarding"), true);
  // Only Accessibility is granted, which is enough for the coordinator to start the shortcut
  // monitor.
  fakes.permissions.accessibility = true;
  launch();
  ASSERT_TRUE(fakes.monitor.running);
  // The read count is taken just before quitting, so any later read would show that polling
  // outlived the coordinator.
  const int readsBefore = fakes.permissions.accessibilityReads;
  delegate->applicationWillTerminate();
  EXPECT_FALSE(fakes.monitor.running);
  EXPECT_EQ(fakes.recorder.cancelCalls, 1);
  // The poll ended with the coordinator.
  fakes.clock.advance(std::chrono::seconds(5));
  drainEvents();
  EXPECT_EQ(fakes.permissions.accessibilityReads, readsBefore);
  // A second quit must not cancel the recorder again; the count stays at one.
  delegate->applicationWillTerminate();
  EXPECT_EQ(fakes.recorder.cancelCalls, 1);
}

// The "Grant" rule of a launch: the first Accessibility request explains how to grant it, every
// later one opens the desktop's settings panel, whichever window (onboarding or settings) the
// buttons are in. A stand-in settings program on PATH records that it was started.
TEST_F(CompanionAppDelegateTest, TheFirstGrantOfALaunchExplainsAndALaterOneInAnotherWindowOpensTheSettings) {
  // A script under this name in bin, put first on PATH, takes the place of the desktop settings
  // program and appends its arguments to the marker file when run.
  const QString bin = fakes.temp.filePath(QStringLiteral("bin"));
  const QString marker = fakes.temp.filePath(QStringLiteral("panel-started"));
  ASSERT_TRUE(QDir().mkpath(bin));
  {
    QFile script(bin + QStringLiteral("/gnome-control-center"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$@\" >> '" + marker.toUtf8() + "'\n");
    script.close();
    // Owner execute permission lets the shell run the script when it is found on PATH.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ':' + oldPath);

  // Onboarding is never written, so the launch shows onboarding; Accessibility is left false so
  // its row offers a Grant button.
  fakes.permissions.microphone = fakes.permissions.screenRecording = true;  // Accessibility missing
  FakeAudioInputDeviceEnumerator microphones;
  AudioInputDeviceStore microphoneStore(microphones, fakes.defaults);
  const auto services = [&] {
    CompanionAppDelegate::Services s = fakes.services();
    s.microphones = &microphoneStore;  // the settings window's microphone menu
    return s;
  };
  // The real titled windows are installed in place of the recording factories, so the clicks below
  // run through actual PermissionRowsView widgets.
  KestrinTitledWindows windows;
  CompanionAppDelegate::Options options;
  options.makeServices = services;
  windows.installInto(options);
  delegate = std::make_unique<CompanionAppDelegate>(std::move(options));
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(runUntil([this] { return delegate->hasFinishedLaunchWindows(); }, std::chrono::seconds(5)));
  drainEvents();
  // Onboarding is up (first launch); the settings window opens beside it as the gear would.
  const auto showSettings = windows.makeSettingsWindow(delegate->companionManager(), services());
  ASSERT_TRUE(showSettings);
  showSettings();
  drainEvents();

  // Only visible top-level windows are searched, so hidden leftovers add no rows.
  std::vector<PermissionRowsView*> rows;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (auto* r : top->findChildren<PermissionRowsView*>()) rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 2u) << "the onboarding page and the settings window each show the rows";
  // Returns the first Grant button visible within the view, or null; with Accessibility the only
  // missing permission, that is its button.
  const auto accessibilityGrant = [](PermissionRowsView* view) -> QAbstractButton* {
    // The rows are microphone, accessibility, screen recording, screen content; only the missing
    // one offers its button.
    for (auto* b : view->findChildren<QAbstractButton*>()) {
      if (b->text() == QStringLiteral("Grant") && b->isVisibleTo(view)) return b;
    }
    return nullptr;
  };
  // rows follow the order of topLevelWidgets; the test only needs the two clicks to land in
  // different windows.
  QAbstractButton* first = accessibilityGrant(rows[0]);
  QAbstractButton* second = accessibilityGrant(rows[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  int firstGuidance = 0, secondGuidance = 0;
  QObject::connect(rows[0], &PermissionRowsView::guidanceShown, [&] { ++firstGuidance; });
  QObject::connect(rows[1], &PermissionRowsView::guidanceShown, [&] { ++secondGuidance; });
  first->click();
  // The first request of the launch shows guidance, and the marker check below confirms the panel
  // was not started.
  ASSERT_TRUE(runUntil([&] { return firstGuidance == 1; }, std::chrono::seconds(5)));
  EXPECT_FALSE(QFile::exists(marker)) << "the first request of the launch explains";
  // The second request, from the other window, starts the settings program instead of explaining
  // again.
  second->click();
  // The shell makes the file before it writes the line: the line is what is waited for.
  const auto startedLine = [&marker] {
    QFile f(marker);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
  };
  EXPECT_TRUE(runUntil([&] { return !startedLine().isEmpty(); }, std::chrono::seconds(10)))
      << "a later request in the other window opens the settings panel";
  EXPECT_EQ(secondGuidance, 0);
  // The script echoes its arguments, so the panel was asked to open its universal-access page.
  EXPECT_EQ(startedLine(), QByteArray("universal-access"));
  // PATH is restored and every window closed, so later tests find neither the script nor these
  // windows.
  qputenv("PATH", oldPath);
  for (QWidget* top : QApplication::topLevelWidgets()) top->close();
  drainEvents();
}

}  // namespace
}  // namespace kestrin::test
