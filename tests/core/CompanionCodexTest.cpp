// The coordinator end to end with the pinned Codex CLI, offline against the loopback mock model:
// git status answered without the agent, a question streamed into the conversation, the history
// file and the read-back, a command approval that waits for the user, and Stop followed by a
// request on the same thread.

#include <QFile>
#include <QProcess>
#include <algorithm>

#include "core/CodexOfflineLaunch.h"
#include "core/CompanionManagerFixture.h"
#include "core/stores/ConversationHistoryRecorder.h"
#include "core/stores/ConversationHistoryStore.h"
#include "platform/process/ChildProcess.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;
using Role = ConversationEntry::Role;

// Runs the manager against an offline agent whose launches are counted. Conversation history goes
// under the temp directory so the file can be read back.
class CompanionCodexTest : public CompanionManagerFixture {
 protected:
  void SetUp() override {
    CompanionManagerFixture::SetUp();
    ASSERT_TRUE(repo.isValid());
    ::setenv("KESTRIN_CODEX_STDERR", temp.filePath(QStringLiteral("codex.stderr")).toLocal8Bit().constData(), 1);
    workspace->setSelectedWorkspacePath(repo.path());
    transportFactory = offlineCodexFactory(repo.path().toStdString(), launches);
    historyRoot = temp.filePath(QStringLiteral("history"));
    const QString root = historyRoot;
    adjust = [root](CompanionManager::Collaborators& c) {
      // The lambda shares ownership of the recorder, so it lives as long as the collaborator
      // closure holding it.
      auto recorder = std::make_shared<ConversationHistoryRecorder>(root);
      c.historyRecorder = [recorder](const QString& role, const QString& text) { recorder->record(role, text); };
    };
  }
  void TearDown() override {
    // The shared session is invalidated before the base TearDown runs. The test then waits up to
    // 20 s for every child to be reaped, and fails if the agent is still running.
    if (manager) manager->sharedCodexAppServerExecutor().invalidateSession();
    CompanionManagerFixture::TearDown();
    EXPECT_TRUE(runUntil([] { return ChildProcess::childrenBeingReaped() == 0; }, 20s)) << "the agent outlived the test";
    ::unsetenv("KESTRIN_CODEX_STDERR");
    ::unsetenv("KESTRIN_CODEX_STREAM_RETRIES");
  }

  void type(const char* text) {
    manager->submitTypedMessage(QString::fromUtf8(text));
    drainEvents();
  }
  // A run counts as ended once there is no current turn token. The 120 s limit leaves room for a
  // real agent process.
  bool waitForRunEnd() { return runUntil([this] { return !manager->currentTurnToken(); }, 120s); }
  QString summary() const { return manager->latestResultSummary().value_or(QString()); }
  QString historyFile() const {
    QFile f(ConversationHistoryStore(historyRoot).filePath());
    // Returns an empty string when the file cannot be opened, so the contains checks fail and
    // print what was read.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }

  QTemporaryDir repo;
  QString historyRoot;
  std::shared_ptr<CodexOfflineLaunches> launches = std::make_shared<CodexOfflineLaunches>();
};

// A fresh git repository with one empty file: the summary must name draft.md, and a launch count
// of 0 shows the answer came without starting the agent.
TEST_F(CompanionCodexTest, GitStatusIsAnsweredWithoutTheAgent) {
  QProcess git;
  git.setWorkingDirectory(repo.path());
  git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
  ASSERT_TRUE(git.waitForFinished(10000));
  QFile(repo.filePath(QStringLiteral("draft.md"))).open(QIODevice::WriteOnly);
  make();
  type("what is the git status");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(summary().contains(QStringLiteral("draft.md"))) << summary().toStdString();
  EXPECT_EQ(launches->count, 0);
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
}

// Checks one question end to end. The conversation holds exactly the user entry and the assistant
// entry, and the history file holds the prompt and the quoted answer. The last cue carries the
// answer text, and exactly one agent launch occurred.
TEST_F(CompanionCodexTest, QuestionStreamsIntoConversationHistoryAndReadBack) {
  make();
  type("stream the answer is forty two");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(summary(), QStringLiteral("the answer is forty two"));
  const auto& entries = manager->conversation().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, QStringLiteral("stream the answer is forty two"));
  EXPECT_EQ(entries[1].role, Role::assistant);
  EXPECT_EQ(entries[1].text, QStringLiteral("the answer is forty two"));
  EXPECT_TRUE(manager->streamText().contains(QStringLiteral("forty two")));
  const QString file = historyFile();
  EXPECT_TRUE(file.contains(QStringLiteral("stream the answer is forty two"))) << file.toStdString();
  EXPECT_TRUE(file.contains(QStringLiteral("\"the answer is forty two\""))) << file.toStdString();
  ASSERT_FALSE(feedback.played.empty());
  EXPECT_EQ(feedback.played.back().second, std::optional<QString>(QStringLiteral("the answer is forty two")));
  EXPECT_EQ(launches->count, 1);
}

TEST_F(CompanionCodexTest, CommandApprovalWaitsForTheUser) {
  make();
  type("approve echo approved-by-the-user");
  // Stops waiting if the run ends without asking, so a missing approval fails on the next assert
  // (which prints the summary) instead of hanging for the full timeout.
  ASSERT_TRUE(runUntil([this] { return manager->pendingApprovalTitle().has_value() || !manager->currentTurnToken(); },
                       120s));
  ASSERT_TRUE(manager->pendingApprovalTitle()) << summary().toStdString();
  // Nothing answers it meanwhile: the request keeps waiting.
  runUntil([] { return false; }, 1500ms);
  ASSERT_TRUE(manager->pendingApprovalTitle());
  EXPECT_TRUE(manager->currentTurnToken());
  EXPECT_EQ(manager->runStatus().kind(), KestrinRunStatus::Kind::needsApproval);
  manager->acceptPendingApproval();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(summary().contains(QStringLiteral("approved-by-the-user"))) << summary().toStdString();
}

// The model's stream breaks off and Codex retries it by itself: the run status shows Codex's own
// retry message, then the answer streams and the run ends as a success.
TEST_F(CompanionCodexTest, ABrokenModelStreamShowsCodexsRetryMessageAndTheAnswerFollows) {
  ::setenv("KESTRIN_CODEX_STREAM_RETRIES", "1", 1);
  make();
  type("transient hiccup");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(summary(), QStringLiteral("Echo: transient hiccup"));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(true));
  // The retry status must appear, and a thinking status must appear after it. Searching from the
  // retry onward enforces that order.
  const auto retry = std::find(statuses.begin(), statuses.end(),
                               KestrinRunStatus::working(QStringLiteral("Reconnecting... 1/1")));
  ASSERT_NE(retry, statuses.end()) << "Codex's retry message was never shown";
  EXPECT_NE(std::find(retry, statuses.end(), KestrinRunStatus::working(QString::fromUtf16(KestrinRunStatus::kThinking))),
            statuses.end())
      << "the status stayed on the retry message once the answer came";
}

// Stopping a streaming run ends it as "Stopped." with an unsuccessful finish. The next request
// succeeds while the launch count stays at 1, so no second agent was started.
TEST_F(CompanionCodexTest, StopEndsARunningTurnAndTheNextRequestUsesTheSameThread) {
  make();
  type("slow 30");
  ASSERT_TRUE(runUntil([this] { return manager->hasActiveTurn() && !manager->streamText().isEmpty(); }, 120s));
  manager->stopCurrentRun();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(summary(), QStringLiteral("Stopped."));
  EXPECT_EQ(manager->runStatus(), KestrinRunStatus::finished(false));

  type("stream back again");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(summary(), QStringLiteral("back again"));
  EXPECT_EQ(launches->count, 1);
}

}  // namespace
}  // namespace kestrin::test
