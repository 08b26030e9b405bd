// The permission functions and rows without a display: the request decision, the two-step
// Grant of Accessibility and Screen Recording (explanation first, then the desktop's settings
// panel where one is installed, the explanation again where none is), the microphone's settings,
// and the rows following the companion's flags.

#include <gtest/gtest.h>

#include <QLabel>

#include "fakes/platform/FakeDesktopOpener.h"
#include "fakes/ui/FakeSettingsModel.h"
#include "platform/system/DefaultsStore.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "ui/windows/KestrinPanelControls.h"
#include "ui/windows/PermissionRowsView.h"
#include "ui/windows/WindowPositionManager.h"

namespace kestrin {
namespace {

using D = PermissionRequestPresentationDestination;

// Collects the title of every explanation a permission request shows, in order, so each test can
// check which explanations appeared. The lambda from fn() captures this, so the Guidance must
// outlive every call made through it.
struct Guidance {
  std::vector<QString> titles;
  WindowPositionManager::GuidanceShowing fn() {
    return [this](const QString& title, const QString& text) {
      // Every explanation must carry body text; only the titles are recorded for the later
      // comparisons.
      EXPECT_FALSE(text.isEmpty());
      titles.push_back(title);
    };
  }
};

TEST(WindowPositionManagerTest, Decision) {
  struct Case {
    bool granted, attempted;
    D expected;
  };
  // Checks all four combinations. Granted wins whatever the attempt flag says. A missing
  // permission maps to the system prompt on its first request and to system settings once a prompt
  // has been attempted.
  for (const auto& c : {Case{true, false, D::alreadyGranted}, Case{true, true, D::alreadyGranted},
                        Case{false, true, D::systemSettings}, Case{false, false, D::systemPrompt}}) {
    EXPECT_EQ(WindowPositionManager::permissionRequestPresentationDestination(c.granted, c.attempted), c.expected)
        << c.granted << c.attempted;
  }
}

// A missing Accessibility permission is handled in two steps. The first request only explains and
// starts nothing; the second request starts the installed settings program with its panel
// argument.
TEST(WindowPositionManagerTest, AccessibilityExplainsFirstThenOpensTheSettingsPanel) {
  test::FakeDesktopOpener desktop;
  desktop.installedPrograms = {QStringLiteral("gnome-control-center")};
  WindowPositionManager manager(desktop, nullptr);
  Guidance guidance;

  EXPECT_EQ(manager.requestAccessibilityPermission(false, guidance.fn()), D::systemPrompt);
  EXPECT_EQ(guidance.titles, std::vector<QString>{QStringLiteral("Accessibility")});
  EXPECT_TRUE(desktop.startedPrograms.empty());

  // The attempt recorded by the first call turns this decision into systemSettings. Because a
  // panel program is installed, it is started instead of the explanation being shown again.
  EXPECT_EQ(manager.requestAccessibilityPermission(false, guidance.fn()), D::systemSettings);
  ASSERT_EQ(desktop.startedPrograms.size(), 1u);
  EXPECT_EQ(desktop.startedPrograms[0],
            (QStringList{QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}));
  EXPECT_EQ(guidance.titles.size(), 1u) << "a panel opened: nothing more to explain";

  // The Screen Recording prompt was not used up by the Accessibility one.
  EXPECT_FALSE(manager.hasAttemptedScreenRecordingSystemPromptDuringCurrentLaunch());
  // Each permission keeps its own attempt flag, so Screen Recording still takes the prompt-first
  // path after Accessibility used up its own.
  EXPECT_EQ(manager.requestScreenRecordingPermission(false, guidance.fn()), D::systemPrompt);
  // No panel changes whether the X server lets us read the screen: explained again.
  EXPECT_EQ(manager.requestScreenRecordingPermission(false, guidance.fn()), D::systemSettings);
  // Three titles in all: Accessibility from the first call only, then Screen Recording twice,
  // because its settings request starts no program.
  EXPECT_EQ(guidance.titles,
            (std::vector<QString>{QStringLiteral("Accessibility"), QStringLiteral("Screen Recording"),
                                  QStringLiteral("Screen Recording")}));
  // Still only the one program started for Accessibility.
  EXPECT_EQ(desktop.startedPrograms.size(), 1u);
}

// With no installed programs, the settings route falls back to the explanation. Accessibility is
// explained on both of its requests, and Microphone is explained once.
TEST(WindowPositionManagerTest, WithoutAnySettingsProgramTheExplanationStandsIn) {
  test::FakeDesktopOpener desktop;
  WindowPositionManager manager(desktop, nullptr);
  Guidance guidance;
  manager.requestAccessibilityPermission(false, guidance.fn());
  manager.requestAccessibilityPermission(false, guidance.fn());
  // Unlike Accessibility's first call, a first Microphone request with nothing attempted goes
  // straight to systemSettings.
  EXPECT_EQ(manager.requestMicrophonePermission(false, guidance.fn()), D::systemSettings);
  EXPECT_TRUE(desktop.startedPrograms.empty());
  EXPECT_EQ(guidance.titles, (std::vector<QString>{QStringLiteral("Accessibility"), QStringLiteral("Accessibility"),
                                                   QStringLiteral("Microphone")}));
}

// Microphone takes the settings route at once. With a sound-settings program installed, that
// program is started with the argument shown and no explanation appears.
TEST(WindowPositionManagerTest, MicrophoneOpensTheFirstInstalledSoundSettings) {
  test::FakeDesktopOpener desktop;
  desktop.installedPrograms = {QStringLiteral("pavucontrol")};
  WindowPositionManager manager(desktop, nullptr);
  Guidance guidance;
  EXPECT_EQ(manager.requestMicrophonePermission(false, guidance.fn()), D::systemSettings);
  ASSERT_EQ(desktop.startedPrograms.size(), 1u);
  EXPECT_EQ(desktop.startedPrograms[0], (QStringList{QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")}));
  EXPECT_TRUE(guidance.titles.empty());
}

TEST(WindowPositionManagerTest, GrantedRequestsShowNothingAndScreenRecordingIsConfirmed) {
  test::FakeDesktopOpener desktop;
  desktop.installedPrograms = {QStringLiteral("gnome-control-center")};
  // A real in-memory defaults store lets the test see whether the Screen Recording confirmation is
  // written.
  MemoryDefaultsStore defaults;
  WindowPositionManager manager(desktop, &defaults);
  Guidance guidance;
  EXPECT_EQ(manager.requestAccessibilityPermission(true, guidance.fn()), D::alreadyGranted);
  EXPECT_EQ(manager.requestMicrophonePermission(true, guidance.fn()), D::alreadyGranted);
  // The key is absent before the Screen Recording request, so the true value read afterwards was
  // written by that request alone and not by the Accessibility or Microphone ones.
  EXPECT_FALSE(defaults.contains(QStringLiteral("com.sorvaquintelo.hasPreviouslyConfirmedScreenRecordingPermission")));
  EXPECT_EQ(manager.requestScreenRecordingPermission(true, guidance.fn()), D::alreadyGranted);
  EXPECT_TRUE(defaults.boolValue(QStringLiteral("com.sorvaquintelo.hasPreviouslyConfirmedScreenRecordingPermission")));
  EXPECT_TRUE(guidance.titles.empty());
  EXPECT_TRUE(desktop.startedPrograms.empty());
  // A granted request is not recorded as an attempted system prompt.
  EXPECT_FALSE(manager.hasAttemptedAccessibilitySystemPromptDuringCurrentLaunch());
}

// The rows read the companion's flags and follow their later changes with no call from the test.
// The first assertions show the fake starting with every permission missing.
TEST(PermissionRowsViewTest, RowsFollowTheCompanionsFlags) {
  test::FakeSettingsModel companion;
  test::FakeDesktopOpener desktop;
  WindowPositionManager manager(desktop, nullptr);
  PermissionRowsView rows(companion, manager);
  using R = PermissionRowsView;

  EXPECT_TRUE(rows.isRowShown(R::microphone));
  EXPECT_TRUE(rows.isRowShown(R::accessibility));
  EXPECT_TRUE(rows.isRowShown(R::screenRecording));
  EXPECT_FALSE(rows.isRowShown(R::screenContent)) << "no Screen Content row without Screen Recording";
  for (auto r : {R::microphone, R::accessibility, R::screenRecording}) {
    EXPECT_FALSE(rows.grantButton(r)->isHidden());
    EXPECT_TRUE(rows.grantedLabel(r)->isHidden());
  }

  // Changing the fake's flags reshapes the rows at once: the Screen Content row appears, and a
  // granted row swaps its Grant button for a "Granted" label.
  companion.setAll(true, false, true, false);
  EXPECT_TRUE(rows.isRowShown(R::screenContent));
  EXPECT_TRUE(rows.grantButton(R::microphone)->isHidden());
  EXPECT_EQ(rows.grantedLabel(R::microphone)->text(), QStringLiteral("Granted"));
  EXPECT_FALSE(rows.grantButton(R::accessibility)->isHidden());
  EXPECT_FALSE(rows.grantButton(R::screenContent)->isHidden());

  // Screen Content's Grant starts the companion's test capture, after the click.
  rows.grantButton(R::screenContent)->click();
  // The click only queues the capture request. It reaches the companion once pending events run,
  // so the count is 0 before draining and 1 after.
  EXPECT_EQ(companion.screenContentRequests, 0);
  test::drainEvents();
  EXPECT_EQ(companion.screenContentRequests, 1);

  // Accessibility's Grant: the explanation, and the flags read again.
  int shown = 0;
  // guidanceShown carries the explanation's title. Accessibility is still missing and has not been
  // attempted, so its first Grant takes the prompt path, which explains.
  QObject::connect(&rows, &PermissionRowsView::guidanceShown, [&](const QString& title) {
    EXPECT_EQ(title, QStringLiteral("Accessibility"));
    ++shown;
  });
  rows.grantButton(R::accessibility)->click();
  test::drainEvents();
  EXPECT_EQ(shown, 1);
  // At least one re-read is required, not exactly one, since the click may refresh the flags more
  // than once.
  EXPECT_GE(companion.refreshes, 1);

  // With every flag set, every row, Screen Content included, hides its Grant button.
  companion.setAll(true, true, true, true);
  for (auto r : {R::microphone, R::accessibility, R::screenRecording, R::screenContent}) {
    EXPECT_TRUE(rows.grantButton(r)->isHidden());
  }
}

// A disabled button is drawn at opacity 0.45, down from 1.0 when enabled.
TEST(PermissionRowsViewTest, DisabledGrantIsDrawnFaint) {
  PermissionRowButton button(QStringLiteral("Grant"));
  EXPECT_DOUBLE_EQ(button.drawnOpacity(), 1.0);
  button.setEnabled(false);
  EXPECT_DOUBLE_EQ(button.drawnOpacity(), 0.45);
}

}  // namespace
}  // namespace kestrin
