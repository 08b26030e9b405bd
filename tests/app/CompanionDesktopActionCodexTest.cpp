// A spoken or typed desktop action end to end: the coordinator with the real tools and desktop
// services, the pinned Codex CLI offline against the mock model, and fixture applications in the
// headless desktop. The model reads the fixture's accessibility tree, finds "Share" and presses
// it, and the fixture counts one click; or it finds a password entry and sets its text, and the
// fixture says what the entry holds.

#include <QApplication>
#include <QStandardPaths>
#include <functional>
#include <string>

#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "support/SignInPage.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"
#include "app/KestrinDesktopServices.h"
#include "core/CodexOfflineLaunch.h"
#include "core/CompanionManagerFixture.h"
#include "core/requests/CompanionStandardAgentTools.h"
#include "platform/clipboard/X11Clipboard.h"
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
      services = makeKestrinDesktopServices(sharedService(), [] { return true; }, &clipboard);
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

  // A snapshot of app, read until ready holds for it, as the test's own reader: the agent's
  // element ids are not touched. The last snapshot read, when it never does.
  QString waitForSnapshot(const QString& app, const std::function<bool(const QString&)>& ready) {
    const std::shared_ptr<DesktopActionExecuting> reader = services.tools.makeDesktopExecutor();
    QString shown;
    const bool found = runUntil([&] {
      const auto snapshot = runTask(reader->snapshot(app, {}));
      const auto* ok = std::get_if<DesktopSnapshotResult>(&snapshot);
      shown = ok ? ok->text : QString();
      if (ready(shown)) return true;
      runUntil([] { return false; }, 250ms);
      return false;
    }, 90s);
    EXPECT_TRUE(found) << app.toStdString() << " never showed what was waited for; last snapshot:\n" << shown.toStdString();
    return shown;
  }

  QTemporaryDir repo;
  // As the application's: set_text types through the keyboard and the clipboard where the
  // accessibility write does not land.
  X11Clipboard clipboard;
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

// A typed request fills a password entry of GTK 3, GTK 4 and Qt: a replacement of the same length
// as what the entry holds shows once the entry is emptied, and the answer comes only once the
// entry holds the new text. The password is made at run time, as the agent's JSON gives it.
TEST_F(CompanionDesktopActionCodexTest, TheAgentFillsAPasswordEntryThroughTheKestrinTools) {
  struct Row {
    const char* fixture;
    std::string password;  // the entry starts out holding "hunter2"
  };
  const Row rows[] = {
      {"kestrin-gtk-fixture", "s3cr3t!"},
      {"kestrin-gtk4-fixture", "s3cr3t!"},
      {"kestrin-qt-fixture", "s3cr3t!"},
  };
  make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    FixtureApp app(fixturePath(row.fixture), {QStringLiteral("--text-fields")});
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
    // The request goes out once the entry shows on the accessibility bus.
    const QString name = QString::fromLatin1(row.fixture);
    ASSERT_TRUE(waitForSnapshot(name, [](const QString& t) { return t.contains(QStringLiteral("\"Password field\"")); })
                    .contains(QStringLiteral("\"Password field\"")));
    statuses.clear();
    const QString password = QString::fromStdString(row.password);
    manager->submitTypedMessage(QStringLiteral("fill Password field with %1 in %2").arg(password, name));
    ASSERT_TRUE(runUntil([this] { return !manager->currentTurnToken(); }, 120s));

    EXPECT_EQ(manager->latestResultSummary().value_or(QString()), QStringLiteral("Tool said: ok"));
    EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
    // The fixture, still running, says the entry holds the new password.
    QString holds;
    runUntil([&] {
      for (const QString& line : app.lines()) {
        if (line.startsWith(QStringLiteral("password: "))) holds = line.mid(10);
      }
      return holds == password;
    }, 5s);
    EXPECT_EQ(holds, password) << app.lines().join(u'|').toStdString();
    EXPECT_NE(app.pid(), 0) << "the fixture is gone";
    QStringList activities;
    for (const KestrinRunStatus& s : statuses) activities << s.text();
    EXPECT_TRUE(activities.join(u'|').contains(QStringLiteral("kestrin.set_text"))) << activities.join(u'|').toStdString();
  }
  // One agent served every request.
  EXPECT_EQ(launches->count, 1);
}

// A typed request fills the password field of a sign-in page in each browser, started as a
// person starts it and served from a loopback address: the replacement has the length of what the
// field holds, and the page itself says what the field holds.
TEST_F(CompanionDesktopActionCodexTest, TheAgentFillsAWebPagePasswordThroughTheKestrinTools) {
  for (const char* program : {"chromium", "firefox-esr"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
        << program << " is not installed (scripts/install-deps.sh installs it)";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  SignInPageServer server(home.filePath(QStringLiteral("www")));
  const QString url = server.url();
  ASSERT_FALSE(url.isEmpty()) << server.lines().join(u'|').toStdString();
  const std::vector<SignInBrowser> browsers = signInBrowsers(home.path(), url);
  ASSERT_FALSE(browsers.empty()) << "the browsers' profiles could not be written";
  make();
  for (const SignInBrowser& b : browsers) {
    SCOPED_TRACE(b.label);
    ChildProcess browser;
    ASSERT_EQ(startSignInBrowser(browser, b, home.path()), ChildStart::Outcome::started);
    const QString field = QStringLiteral("AXTextField \"Secret\"");
    const QString before = QStringLiteral("secret holds [abc]");
    ASSERT_TRUE(waitForSnapshot(b.app, [&](const QString& t) { return t.contains(field) && t.contains(before); }).contains(before));

    const QString password = QString::fromStdString(std::string("s3c"));
    manager->submitTypedMessage(QStringLiteral("fill Secret with %1 in %2").arg(password, b.app));
    ASSERT_TRUE(runUntil([this] { return !manager->currentTurnToken(); }, 120s));

    EXPECT_EQ(manager->latestResultSummary().value_or(QString()), QStringLiteral("Tool said: ok"));
    EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
    const QString after = QStringLiteral("secret holds [%1]").arg(password);
    EXPECT_TRUE(waitForSnapshot(b.app, [&](const QString& t) { return t.contains(after); }).contains(after));
    EXPECT_FALSE(browser.hasExited()) << "the browser is gone";
    runTask(browser.stop(), 20s);
  }
}

}  // namespace
}  // namespace kestrin::test
