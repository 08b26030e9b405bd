// A spoken or typed desktop action end to end: the coordinator with the real tools and desktop
// services, the pinned Codex CLI offline against the mock model, and the Qt fixture application
// in the headless desktop. The model reads the fixture's accessibility tree, finds "Share" and
// presses it; the fixture counts one click.

#include <QApplication>

#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "app/KestrinDesktopServices.h"
#include "core/CodexOfflineLaunch.h"
#include "core/CompanionManagerFixture.h"
#include "core/requests/CompanionStandardAgentTools.h"
#include "platform/process/ChildProcess.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;

class CompanionDesktopActionCodexTest : public CompanionManagerFixture {
 protected:
  void SetUp() override {
    CompanionManagerFixture::SetUp();
    ASSERT_TRUE(repo.isValid());
    workspace->setSelectedWorkspacePath(repo.path());
    transportFactory = offlineCodexFactory(repo.path().toStdString(), launches);
    adjust = [this](CompanionManager::Collaborators& c) {
      services = makeKestrinDesktopServices(sharedService(), [] { return true; });
      c.agentTools = standardCompanionAgentTools(memoryStore.get(), services.tools);
      c.requests.screenCapture = services.capture.get();
      // No Computer Use plug-in: the desktop action goes through the kestrin tools.
      c.computerUse.installationOverride = std::optional<ComputerUsePluginPaths>();
    };
  }
  void TearDown() override {
    if (manager) manager->sharedCodexAppServerExecutor().invalidateSession();
    CompanionManagerFixture::TearDown();
    EXPECT_TRUE(runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s)) << "the agent outlived the test";
  }

  QTemporaryDir repo;
  KestrinDesktopServices services;
  std::shared_ptr<CodexOfflineLaunches> launches = std::make_shared<CodexOfflineLaunches>();
};

TEST_F(CompanionDesktopActionCodexTest, TheAgentPressesShareThroughTheKestrinTools) {
  FixtureApp app(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  make();
  manager->submitTypedMessage(QStringLiteral("press Share in kestrin-qt-fixture"));
  ASSERT_TRUE(runUntil([this] { return !manager->currentTurnToken(); }, 120s));

  EXPECT_EQ(manager->latestResultSummary().value_or(QString()), QStringLiteral("Tool said: ok"));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 1"))) << app.lines().join('|').toStdString();
  runUntil([] { return false; }, 300ms);
  EXPECT_EQ(app.lines().filter(QStringLiteral("share clicked")).size(), 1) << app.lines().join('|').toStdString();
  // The run showed each tool as it was called.
  QStringList activities;
  for (const KestrinRunStatus& s : statuses) activities << s.text();
  const QString shown = activities.join(QLatin1Char('|'));
  const qsizetype snapshotAt = shown.indexOf(QStringLiteral("kestrin.desktop_snapshot"));
  const qsizetype actionAt = shown.indexOf(QStringLiteral("kestrin.desktop_action"));
  EXPECT_GE(snapshotAt, 0) << shown.toStdString();
  EXPECT_GT(actionAt, snapshotAt) << shown.toStdString();
  EXPECT_EQ(launches->count, 1);
}

}  // namespace
}  // namespace kestrin::test
