// One Kestrin per session, with the built binary in the headless desktop: a second launch asks the
// running one to show itself (its settings window opens) and ends with status 0 without starting;
// a first instance killed with SIGKILL leaves a socket file behind that does not stop the next
// launch from starting, which then takes over the hand-over; a running one that does not answer
// (stopped with SIGSTOP) makes a later launch end with an error instead of waiting for ever; a
// launch that spells DISPLAY another way (screen number, "unix" host) finds the running one too.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>

#include "KestrinAppUnderTest.h"

namespace kestrin::test {
namespace {

const QString kIsland = QStringLiteral("Kestrin");
const QString kSettings = QStringLiteral("Kestrin Settings");
const QString kStarting = QStringLiteral("🎯 Kestrin: Starting...");

// The socket files of the session's instance folder.
QStringList instanceSockets() {
  const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kestrin");
  return QDir(folder).entryList({QStringLiteral("instance-*.socket")}, QDir::System | QDir::Files);
}

// A launch while `running` runs: it ends at once with status 0, never starts, and the running
// one shows its settings window.
void expectHandsOverTo(const KestrinUserHome& home, KestrinAppUnderTest& running) {
  ASSERT_FALSE(running.showsWindow(kSettings));
  KestrinAppUnderTest second(home);
  ASSERT_NO_FATAL_FAILURE(second.start());
  ASSERT_TRUE(second.waitForExit(30s)) << "the second launch keeps running:\n" << second.output().toStdString();
  EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process.exitCode(), 0) << second.output().toStdString();
  EXPECT_FALSE(second.output().contains(kStarting)) << second.output().toStdString();
  EXPECT_TRUE(second.output().contains(QStringLiteral("Already running"))) << second.output().toStdString();
  EXPECT_TRUE(running.waitForWindow(kSettings, 15s)) << "the running one did not show itself:\n"
                                                     << running.output().toStdString();
  EXPECT_EQ(running.process.state(), QProcess::Running);
}

// Onboarding done and every permission granted: a launch shows no window but the island.
void grantEverything(const KestrinUserHome& home) {
  auto settings = home.settings();
  settings->setBool(QStringLiteral("hasCompletedKestrinOnboarding"), true);
  settings->setBool(QStringLiteral("hasScreenContentPermission"), true);
  settings->sync();
}

void startUntilTheIsland(KestrinAppUnderTest& app) {
  ASSERT_NO_FATAL_FAILURE(app.start());
  ASSERT_TRUE(app.waitForOutput(kStarting)) << app.output().toStdString();
  ASSERT_TRUE(app.waitForWindow(kIsland)) << app.output().toStdString();
}

TEST(KestrinSingleInstanceDesktopTest, ASecondLaunchShowsTheFirstOneEvenAfterAKilledFirstOne) {
  KestrinUserHome home;
  grantEverything(home);
  KestrinAppUnderTest first(home);
  ASSERT_NO_FATAL_FAILURE(startUntilTheIsland(first));
  // Everything is granted: the launch itself shows no settings window.
  runUntil([] { return false; }, 3s);
  ASSERT_NO_FATAL_FAILURE(expectHandsOverTo(home, first));

  // Killed: nothing of it may stop the next launch. Its socket file is still there.
  ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGKILL), 0);
  ASSERT_TRUE(first.waitForExit(10s));
  EXPECT_FALSE(instanceSockets().isEmpty()) << "the killed instance left no socket behind to trip over";

  KestrinAppUnderTest next(home);
  ASSERT_NO_FATAL_FAILURE(startUntilTheIsland(next));
  runUntil([] { return false; }, 3s);
  ASSERT_EQ(next.process.state(), QProcess::Running) << next.output().toStdString();
  ASSERT_NO_FATAL_FAILURE(expectHandsOverTo(home, next));

  // A running one that cannot answer: a later launch gives up with an error after its wait.
  ASSERT_EQ(::kill(static_cast<pid_t>(next.pid()), SIGSTOP), 0);
  KestrinAppUnderTest blocked(home);
  ASSERT_NO_FATAL_FAILURE(blocked.start());
  const bool ended = blocked.waitForExit(40s);
  ::kill(static_cast<pid_t>(next.pid()), SIGCONT);
  ASSERT_TRUE(ended) << "a launch waits for ever on a stopped Kestrin";
  EXPECT_EQ(blocked.process.exitCode(), 1) << blocked.output().toStdString();
  EXPECT_TRUE(blocked.output().contains(QStringLiteral("does not answer"))) << blocked.output().toStdString();
  EXPECT_FALSE(blocked.output().contains(kStarting));

  // Quitting removes the socket file.
  EXPECT_TRUE(next.quit()) << next.output().toStdString();
  EXPECT_TRUE(instanceSockets().isEmpty()) << instanceSockets().join(' ').toStdString();
}

// DISPLAY spelled another way still names the session's display: each such launch hands over to
// the running Kestrin, and one Kestrin runs in the end.
TEST(KestrinSingleInstanceDesktopTest, EverySpellingOfTheDisplayFindsTheRunningOne) {
  const QString display = qEnvironmentVariable("DISPLAY");
  ASSERT_TRUE(display.startsWith(u':') && !display.contains(u'.')) << display.toStdString();
  KestrinUserHome home;
  grantEverything(home);
  KestrinAppUnderTest first(home);
  ASSERT_NO_FATAL_FAILURE(startUntilTheIsland(first));

  for (const QString& spelling : {display + QStringLiteral(".0"), QStringLiteral("unix") + display,
                                  QStringLiteral("unix") + display + QStringLiteral(".0")}) {
    SCOPED_TRACE(spelling.toStdString());
    KestrinAppUnderTest second(home);
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("DISPLAY"), spelling);
    second.process.setProcessEnvironment(env);
    ASSERT_NO_FATAL_FAILURE(second.start());
    const bool ended = second.waitForExit(30s);
    EXPECT_TRUE(ended) << "a second Kestrin runs on the same display:\n" << second.output().toStdString();
    if (!ended) continue;
    EXPECT_EQ(second.process.exitCode(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(QStringLiteral("Already running"))) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(kStarting)) << second.output().toStdString();
  }
  EXPECT_TRUE(first.waitForWindow(kSettings, 15s)) << "the running one did not show itself";
  EXPECT_EQ(first.process.state(), QProcess::Running);
  EXPECT_TRUE(first.quit()) << first.output().toStdString();
}

}  // namespace
}  // namespace kestrin::test
