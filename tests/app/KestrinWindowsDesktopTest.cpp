// The titled windows as the built application wires them, in the headless desktop with a fresh
// home folder: a first launch shows onboarding, finishing it records completion and leaves the
// island, and the next launch (a permission still missing) shows the settings window instead;
// with everything granted only the island shows, its gear opens the settings window, and "View"
// there opens the history window over the real history file.

#include <gtest/gtest.h>

#include <QFile>

#include "KestrinAppUnderTest.h"
#include "ui/windows/KestrinOnboarding.h"

namespace kestrin::test {
namespace {

const QString kIsland = QStringLiteral("Kestrin");
const QString kOnboarding = QStringLiteral("Welcome to Kestrin");
const QString kSettings = QStringLiteral("Kestrin Settings");
const QString kHistory = QStringLiteral("Kestrin History");

// The launch's own choice of window is made within a few permission reads.
void settle() { runUntil([] { return false; }, 3s); }

TEST(KestrinWindowsDesktopTest, AFirstLaunchShowsOnboardingAndFinishingItLeavesTheIsland) {
  KestrinUserHome home;
  {
    KestrinAppUnderTest app(home);
    ASSERT_NO_FATAL_FAILURE(app.start());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("🎯 Kestrin: Version "))) << app.output().toStdString();
    ASSERT_TRUE(app.waitForWindow(kOnboarding)) << app.output().toStdString();
    EXPECT_TRUE(app.showsWindow(kIsland));
    settle();
    EXPECT_FALSE(app.showsWindow(kSettings)) << "a first launch shows onboarding only";

    // The three pages through their one button. Screen Content is not granted yet, so the
    // permissions page offers to go on without it.
    KestrinAccessibility ax;
    ASSERT_TRUE(ax.press(QStringLiteral("Continue"))) << ax.lastSnapshot.toStdString();
    ASSERT_TRUE(ax.shows(QStringLiteral("so Kestrin can hear you."))) << ax.lastSnapshot.toStdString();
    ASSERT_TRUE(ax.press(QStringLiteral("Continue anyway"))) << ax.lastSnapshot.toStdString();
    ASSERT_TRUE(ax.press(QStringLiteral("Start Using Kestrin"))) << ax.lastSnapshot.toStdString();

    EXPECT_TRUE(runUntil([&] { return !app.showsWindow(kOnboarding); }, 10s)) << "onboarding stays open";
    EXPECT_TRUE(app.showsWindow(kIsland)) << "the island went with onboarding";
    EXPECT_FALSE(KestrinOnboarding::shouldShow(*home.settings())) << "completion was not recorded";
    EXPECT_EQ(app.process.state(), QProcess::Running);
    EXPECT_TRUE(app.quit()) << app.output().toStdString();
  }

  // The next launch: onboarding is done, Screen Content still missing, so settings shows.
  KestrinAppUnderTest again(home);
  ASSERT_NO_FATAL_FAILURE(again.start());
  ASSERT_TRUE(again.waitForWindow(kIsland)) << again.output().toStdString();
  EXPECT_TRUE(again.waitForWindow(kSettings)) << again.output().toStdString();
  EXPECT_FALSE(again.showsWindow(kOnboarding));
  EXPECT_TRUE(again.quit()) << again.output().toStdString();
}

TEST(KestrinWindowsDesktopTest, TheGearOpensSettingsAndViewOpensTheHistoryFile) {
  KestrinUserHome home;
  {
    auto settings = home.settings();
    settings->setBool(QStringLiteral("hasCompletedKestrinOnboarding"), true);
    // The session grants the other three permissions.
    settings->setBool(QStringLiteral("hasScreenContentPermission"), true);
    settings->setBool(QStringLiteral("KestrinPersistentHistoryEnabled"), true);
    settings->sync();
  }
  ASSERT_TRUE(QDir().mkpath(QFileInfo(home.historyFile()).path()));
  QFile history(home.historyFile());
  ASSERT_TRUE(history.open(QIODevice::WriteOnly));
  history.write(R"({"ts":"2026-12-15T09:41:07.250Z","role":"user","text":"which branch am I on"})"
                "\n"
                R"({"ts":"2026-12-15T09:41:09.875Z","role":"assistant","text":"You are on the branch kestrel-wings."})"
                "\n");
  history.close();

  KestrinAppUnderTest app(home);
  ASSERT_NO_FATAL_FAILURE(app.start());
  ASSERT_TRUE(app.waitForWindow(kIsland)) << app.output().toStdString();
  settle();
  EXPECT_FALSE(app.showsWindow(kSettings)) << "everything is granted: only the island shows";
  EXPECT_FALSE(app.showsWindow(kOnboarding));

  KestrinAccessibility ax;
  ASSERT_NO_FATAL_FAILURE(app.clickIsland());
  ASSERT_TRUE(ax.press(QStringLiteral("Settings"))) << ax.lastSnapshot.toStdString();
  ASSERT_TRUE(app.waitForWindow(kSettings)) << app.output().toStdString();

  ASSERT_TRUE(ax.press(QStringLiteral("View"))) << ax.lastSnapshot.toStdString();
  ASSERT_TRUE(app.waitForWindow(kHistory)) << app.output().toStdString();
  EXPECT_TRUE(ax.shows(QStringLiteral("You are on the branch kestrel-wings."))) << ax.lastSnapshot.toStdString();
  EXPECT_TRUE(ax.lastSnapshot.contains(QStringLiteral("which branch am I on"))) << ax.lastSnapshot.toStdString();
  EXPECT_TRUE(ax.lastSnapshot.contains(QStringLiteral("2026-12-15T09:41:07.250Z"))) << ax.lastSnapshot.toStdString();
  EXPECT_TRUE(app.showsWindow(kSettings)) << "the settings window stays behind the history";
  EXPECT_TRUE(app.quit()) << app.output().toStdString();
}

}  // namespace
}  // namespace kestrin::test
