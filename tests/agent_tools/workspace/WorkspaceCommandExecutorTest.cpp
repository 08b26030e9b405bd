/*
 * Tests the workspace command executor through its run task. Actions that need no git are covered
 * first, then real git status and diff in temporary repositories. A fake git, steered by
 * environment variables, sets exact output, exit codes, hangs and recorded process ids, and the
 * character-based truncation helper is tested on its own. Helpers build repositories with shell
 * commands and drive each task to its end, turning an unfinished task into a marked failure.
 * Table-driven cases run under SCOPED_TRACE so a failure names its row.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "agent_tools/workspace/WorkspaceCommandExecutor.h"
#include "platform/process/ProcessTestSupport.h"

using namespace kestrin;
using namespace std::chrono_literals;
using Kind = WorkspaceCommandAction::Kind;
using Status = WorkspaceCommandResultStatus;

namespace kestrin {
// Declared in the result's namespace so gtest's lookup finds it and prints a failing result as its
// summary and numeric status.
inline void PrintTo(const WorkspaceCommandResult& r, std::ostream* os) {
  *os << "{\"" << r.summary.toStdString() << "\", status " << static_cast<int>(r.status) << "}";
}
}  // namespace kestrin

namespace {

// Runs a shell command for test set-up; the tests read its effect, not its output.
void sh(const QString& folder, const QString& command) {
  // The command runs in a subshell with both streams discarded; the folder is single-quoted, so it
  // must contain no single quote.
  const QString full = QStringLiteral("cd '%1' && ( %2 ) >/dev/null 2>&1").arg(folder, command);
  // ASSERT_EQ in a void helper returns only from this helper on failure, not from the calling
  // test; a non-zero shell status is reported with the full command.
  ASSERT_EQ(std::system(full.toLocal8Bit().constData()), 0) << full.toStdString();
}

// A repository with one commit on "main" and a tracked a.txt.
void makeRepository(const QString& folder) {
  // The identity is set in the repository so the commit needs no global git configuration, and -b
  // main fixes the branch name that status output shows as "## main".
  sh(folder,
     "git init -q -b main . && git config user.email kestrin@example.invalid && git config user.name Kestrin && "
     "echo one > a.txt && git add a.txt && git commit -qm init");
}

WorkspaceCommandResult runCommand(const WorkspaceCommandExecutor& executor, Kind kind, std::optional<QString> path,
                                  std::stop_token token = {}) {
  const auto result = test::runToEnd(executor.run(WorkspaceCommandAction{kind, {}}, std::move(path), token));
  // runToEnd gives an empty optional when the task never finishes; that becomes a failed result
  // whose summary says so, so comparisons still report something readable.
  return result.value_or(WorkspaceCommandResult{"<did not finish>", Status::failed});
}

// An executor whose "git" is the fake, steered by environment variables.
WorkspaceCommandExecutor fakeGitExecutor(EnvironmentMap fakeSettings, double timeoutSeconds = 20.0) {
  WorkspaceCommandOptions options;
  // Every git this executor starts is the fake fixture, which is why failure summaries in these
  // tests begin with the fixture's path.
  options.gitPath = test::fixture("kestrin-fixture-fake-git");
  options.commandTimeoutSeconds = timeoutSeconds;
  EnvironmentMap base = currentEnvironment();
  // The fake's settings are laid over the inherited environment, so a key given here replaces one
  // of the same name.
  for (auto it = fakeSettings.cbegin(); it != fakeSettings.cend(); ++it) base.insert(it.key(), it.value());
  options.baseEnvironment = base;
  return WorkspaceCommandExecutor(options);
}

}  // namespace

TEST(WorkspaceCommandExecutor, AnswersWithoutGit) {
  QTemporaryDir dir;
  const QString file = dir.filePath("plain-file");
  test::writeFile(file, "x");
  const QString marker = dir.filePath("git-ran");
  const QString handled = "Codex commands are handled by Codex App Server.";
  struct Case {
    const char* name;
    WorkspaceCommandAction action;
    std::optional<QString> path;
    double timeout;
    WorkspaceCommandResult expected;
  };
  // Non-positive time-outs answer "Command timed out." without starting git, once per run, so
  // diff's two runs give two joined by a blank line. Paths are trimmed before the directory check,
  // and a path of only whitespace counts as none.
  const std::vector<Case> cases = {
      {"desktop action needs no workspace", {Kind::codexDesktopAction, "open mail"}, std::nullopt, 10, {handled, Status::succeeded}},
      {"unsupported answers with its own text", {Kind::unsupported, "I didn't catch a command."}, std::nullopt, 10,
       {"I didn't catch a command.", Status::succeeded}},
      {"no workspace", {Kind::gitStatus, {}}, std::nullopt, 10, {"No workspace selected.", Status::missingWorkspace}},
      {"blank workspace", {Kind::gitDiff, {}}, QString(" \n\t "), 10, {"No workspace selected.", Status::missingWorkspace}},
      {"run tests without a workspace", {Kind::runTests, {}}, QString(""), 10, {"No workspace selected.", Status::missingWorkspace}},
      {"agent turn kinds check the workspace", {Kind::codexReadOnly, "what is this"}, std::nullopt, 10,
       {"No workspace selected.", Status::missingWorkspace}},
      {"a regular file, trimmed", {Kind::gitStatus, {}}, "  " + file + "\n", 10,
       {"Workspace path is not a valid directory: " + file, Status::failed}},
      {"a missing folder", {Kind::gitDiff, {}}, dir.filePath("gone"), 10,
       {"Workspace path is not a valid directory: " + dir.filePath("gone"), Status::failed}},
      {"run tests in a folder", {Kind::runTests, {}}, dir.path(), 10, {"No test command configured.", Status::failed}},
      {"screen request in a folder", {Kind::codexScreen, "what's this"}, dir.path(), 10, {handled, Status::succeeded}},
      {"workspace write in a folder", {Kind::codexWorkspaceWrite, "fix it"}, dir.path(), 10, {handled, Status::succeeded}},
      {"zero time-out: status", {Kind::gitStatus, {}}, dir.path(), 0, {"Command timed out.", Status::failed}},
      {"negative time-out: diff joins two", {Kind::gitDiff, {}}, dir.path(), -1,
       {"Command timed out.\n\nCommand timed out.", Status::failed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new executor per row, since the time-out is an option fixed at construction.
    const WorkspaceCommandExecutor executor = fakeGitExecutor({{"FAKE_GIT_MARKER", marker}}, c.timeout);
    const auto result = test::runToEnd(executor.run(c.action, c.path));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->summary, c.expected.summary);
    EXPECT_EQ(result->status, c.expected.status);
  }
  // The fake git creates the marker when it runs, so its absence shows no row started a process.
  EXPECT_FALSE(QFile::exists(marker)) << "no git may start for these";
}

TEST(WorkspaceCommandExecutor, RealGitInRealFolders) {
  QTemporaryDir clean, changed, notRepo;
  makeRepository(clean.path());
  makeRepository(changed.path());
  sh(changed.path(), "echo two >> a.txt && echo new > b.txt");
  // Default options; the expected failure texts show git resolving to /usr/bin/git.
  const WorkspaceCommandExecutor executor;
  const QString notRepoStatus =
      "/usr/bin/git status --short --branch failed with exit code 128:\n"
      "fatal: not a git repository (or any of the parent directories): .git";
  struct Case {
    const char* name;
    Kind kind;
    QString path;
    QString expected;  // exact, or the start when it ends in "..."
    Status status;
  };
  // A diff summary is the trimmed --stat output, a blank line, then the trimmed --name-status
  // output, which is why the stat's leading space before a.txt is gone.
  const std::vector<Case> cases = {
      {"clean status", Kind::gitStatus, clean.path(), "## main", Status::succeeded},
      {"changed status, whitespace around the path ignored", Kind::gitStatus, "\n " + changed.path() + " ",
       "## main\n M a.txt\n?? b.txt", Status::succeeded},
      {"clean diff", Kind::gitDiff, clean.path(), "No diff.", Status::succeeded},
      {"changed diff: stat, blank line, name-status", Kind::gitDiff, changed.path(),
       "a.txt | 1 +\n 1 file changed, 1 insertion(+)\n\nM\ta.txt", Status::succeeded},
      {"status outside a repository", Kind::gitStatus, notRepo.path(), notRepoStatus, Status::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkspaceCommandResult result = runCommand(executor, c.kind, c.path);
    EXPECT_EQ(result.summary, c.expected);
    EXPECT_EQ(result.status, c.status);
  }

  // Outside a repository both diff runs fail; each keeps git's explanation, one blank line apart.
  const WorkspaceCommandResult diff = runCommand(executor, Kind::gitDiff, notRepo.path());
  EXPECT_EQ(diff.status, Status::failed);
  // Splitting on the second run's header must give exactly two halves, each beginning with git's
  // warning because stderr is kept in the summary.
  const QStringList halves = diff.summary.split("\n\n/usr/bin/git diff --name-status failed with exit code 129:\n");
  ASSERT_EQ(halves.size(), 2) << diff.summary.toStdString();
  EXPECT_TRUE(halves[0].startsWith("/usr/bin/git diff --stat failed with exit code 129:\nwarning: Not a git repository."));
  EXPECT_TRUE(halves[1].startsWith("warning: Not a git repository."));
  EXPECT_TRUE(halves[0].endsWith("\n... output truncated ...")) << "git's usage text is longer than 4000 characters";
}

// With gitPath pointing at a missing file the executor falls back to running git through env, as
// the "/usr/bin/env git" header in the failure shows; the first check proves that route finds a
// working git.
TEST(WorkspaceCommandExecutor, GitFoundThroughEnvWhenTheUsualPathIsMissing) {
  QTemporaryDir repo;
  makeRepository(repo.path());
  WorkspaceCommandOptions options;
  options.gitPath = repo.filePath("no-git-here");
  const WorkspaceCommandExecutor executor(options);
  EXPECT_EQ(runCommand(executor, Kind::gitStatus, repo.path()).summary, "## main");
  QTemporaryDir notRepo;
  EXPECT_TRUE(runCommand(executor, Kind::gitStatus, notRepo.path())
                  .summary.startsWith("/usr/bin/env git status --short --branch failed with exit code 128:\nfatal: "));
}

// With neither the git path nor env present, the process cannot start and the summary is the
// start-failure prefix followed by a non-empty reason.
TEST(WorkspaceCommandExecutor, GitThatCannotStartIsReported) {
  QTemporaryDir dir;
  WorkspaceCommandOptions options;
  options.gitPath = dir.filePath("no-git");
  options.envPath = dir.filePath("no-env");
  const WorkspaceCommandExecutor executor(options);
  const WorkspaceCommandResult result = runCommand(executor, Kind::gitStatus, dir.path());
  EXPECT_EQ(result.status, Status::failed);
  EXPECT_TRUE(result.summary.startsWith("Command failed to start: ")) << result.summary.toStdString();
  EXPECT_GT(result.summary.size(), QString("Command failed to start: ").size());
}

// Each row writes the bytes the fake prints and its exit code to files named by environment
// variables. Both streams are trimmed and joined stdout first with one newline, and blank output
// becomes "No output." ("No diff." for a successful diff). A non-zero exit prefixes the command
// line and code.
TEST(WorkspaceCommandExecutor, OutputRulesWithAFakeGit) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out"), err = dir.filePath("err");
  const QString fake = test::fixture("kestrin-fixture-fake-git");
  // 4000 characters in 4002 bytes: the last is "e" and a combining accent.
  const QString e4000 = QString(3999, 'a') + QStringLiteral("e\u0301");
  // e4001 has 4001 characters, so the cut keeps the first 4000, all 'a', and drops the e together
  // with its accent instead of splitting them.
  const QString e4001 = QString(4000, 'a') + QStringLiteral("e\u0301");
  struct Case {
    const char* name;
    QByteArray stdoutBytes, stderrBytes;
    QString exitCode;
    Kind kind;
    QString expected;
    Status status;
  };
  const std::vector<Case> cases = {
      {"empty success", "", "", "0", Kind::gitStatus, "No output.", Status::succeeded},
      {"blank success", " \n\n", "\t\n", "0", Kind::gitStatus, "No output.", Status::succeeded},
      {"both streams trimmed and joined", "\n out \n", " err\n", "0", Kind::gitStatus, "out\nerr", Status::succeeded},
      {"failure without output", "", "", "3", Kind::gitStatus,
       fake + " status --short --branch failed with exit code 3:\nNo output.", Status::failed},
      {"failure keeps its output", "", "bad things\n", "1", Kind::gitStatus,
       fake + " status --short --branch failed with exit code 1:\nbad things", Status::failed},
      {"4000 characters stay whole", e4000.toUtf8(), "", "0", Kind::gitStatus, e4000, Status::succeeded},
      {"4001 characters are cut", e4001.toUtf8(), "", "0", Kind::gitStatus,
       QString(4000, 'a') + "\n... output truncated ...", Status::succeeded},
      {"empty diff", "", "", "0", Kind::gitDiff, "No diff.", Status::succeeded},
      {"failed diff joins both failures", "", "", "2", Kind::gitDiff,
       fake + " diff --stat failed with exit code 2:\nNo output.\n\n" + fake +
           " diff --name-status failed with exit code 2:\nNo output.",
       Status::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(out, c.stdoutBytes);
    test::writeFile(err, c.stderrBytes);
    const WorkspaceCommandExecutor executor =
        fakeGitExecutor({{"FAKE_GIT_STDOUT_FILE", out}, {"FAKE_GIT_STDERR_FILE", err}, {"FAKE_GIT_EXIT", c.exitCode}});
    const WorkspaceCommandResult result = runCommand(executor, c.kind, dir.path());
    EXPECT_EQ(result.summary, c.expected);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(WorkspaceCommandExecutor, ConciseCountsCharactersNotBytes) {
  struct Case {
    QString text;
    qsizetype max;
    QString expected;
  };
  const QString note = "\n... output truncated ...";
  // Length counts user-perceived characters: the thumbs-up with its skin-tone modifier is four
  // UTF-16 units but one character, so a limit of 1 keeps it whole and cuts "ab". Text that fits,
  // including empty text at limit 0, gets no note.
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc" + note},
      {"", 0, ""},
      {QStringLiteral("\U0001F44D\U0001F3FDab"), 1, QStringLiteral("\U0001F44D\U0001F3FD") + note},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkspaceCommandExecutor::concise(c.text, c.max), c.expected);
}

// Each row starts a fake git that hangs, then ends it either by the executor's time-out or by a
// stop request, and checks the result and that every process the fake spawned is gone.
TEST(WorkspaceCommandExecutor, TimeOutAndCancellationStopGit) {
  enum class Stop { timeOut, cancel };
  struct Case {
    const char* name;
    Kind kind;
    Stop how;
    WorkspaceCommandResult expected;
  };
  const std::vector<Case> cases = {
      {"status times out", Kind::gitStatus, Stop::timeOut, {"Command timed out.", Status::failed}},
      {"status cancelled", Kind::gitStatus, Stop::cancel, {"Command cancelled.", Status::cancelled}},
      // The second diff run still starts, and is cancelled at once.
      {"diff cancelled", Kind::gitDiff, Stop::cancel, {"Command cancelled.\n\nCommand cancelled.", Status::cancelled}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString pids = dir.filePath("pids"), marker = dir.filePath("runs");
    // Time-out rows get 0.5 seconds; cancel rows get 60, so only the stop request can end them in
    // time.
    const WorkspaceCommandExecutor executor = fakeGitExecutor(
        {{"FAKE_GIT_HANG", "1"}, {"FAKE_GIT_PIDS", pids}, {"FAKE_GIT_MARKER", marker}}, c.how == Stop::timeOut ? 0.5 : 60);
    std::stop_source stop;
    const auto outcome = test::start(executor.run(WorkspaceCommandAction{c.kind, {}}, dir.path(), stop.get_token()));
    // A reference into the started task's outcome, so later polls see the value once the task
    // stores it.
    const std::optional<WorkspaceCommandResult>& result = outcome->value;
    // Three recorded ids mean the fake's whole process tree is up before the stop, so allGone
    // below checks every process was ended, not just the first.
    ASSERT_TRUE(test::runUntil([&] { return test::recordedPids(pids).size() == 3; }));
    const QList<qint64> tree = test::recordedPids(pids);
    if (c.how == Stop::cancel) stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, c.expected);
    EXPECT_TRUE(test::allGone(tree));
    // The marker gains one line for each fake git that ran, so one line means only the first run's
    // process started.
    EXPECT_EQ(test::readFile(marker).count('\n'), 1) << "a cancelled second run starts nothing";
    // Kills anything still alive so a failed expectation leaves no hanging fake behind for the
    // next row.
    test::killAll(tree);
  }
}

TEST(WorkspaceCommandExecutor, NothingConfiguredInTheRepositoryRuns) {
  QTemporaryDir dir;
  const QString marker = dir.filePath("ran");
  const QString hook = dir.filePath("hook");
  const QString hooks = dir.filePath("hooks");
  QDir().mkpath(hooks);
  // The script appends its own path and arguments to the marker, so any run of it, under any
  // configured role, leaves a line.
  test::writeExecutable(hook, QStringLiteral("#!/bin/sh\necho \"$0 $*\" >> '%1'\nexit 0\n").arg(marker).toUtf8());
  test::writeExecutable(hooks + "/post-index-change", test::readFile(hook));
  // A repository that names a program for every way git could run one during status or diff: an
  // fsmonitor, an external diff, a text conversion and a hook run when the index is rewritten
  // (b.txt only has a new time stamp, so refreshing the index rewrites it).
  auto makeHostile = [&](const QString& repo) {
    QDir().mkpath(repo);
    makeRepository(repo);
    sh(repo, QStringLiteral("echo '*.txt diff=conv' > .gitattributes && echo same > b.txt && git add . && "
                            "git commit -qm more && git config core.fsmonitor '%1' && git config diff.external '%1' && "
                            "git config diff.conv.textconv '%1' && git config core.hooksPath '%2' && "
                            "echo two >> a.txt && touch -d '2001-01-01' a.txt b.txt")
                 .arg(hook, hooks));
  };
  const QString repo = dir.filePath("repo"), control = dir.filePath("control"), other = dir.filePath("other");
  // repo and control get identical hostile settings; only control is later run with plain git, to
  // show those settings fire.
  makeHostile(repo);
  makeHostile(control);
  QDir().mkpath(other);
  makeRepository(other);
  // other has its own changes, a modified a.txt and an untracked c.txt, so a status that followed
  // GIT_DIR or GIT_WORK_TREE there would differ from repo's expected output.
  sh(other, "echo changed > a.txt && echo more > c.txt");

  // Variables that would point git at another repository or add configuration are not passed on.
  EnvironmentMap base = currentEnvironment();
  base.insert("GIT_DIR", other + "/.git");
  base.insert("GIT_WORK_TREE", other);
  base.insert("GIT_INDEX_FILE", other + "/.git/index");
  base.insert("GIT_CONFIG_COUNT", "1");
  base.insert("GIT_CONFIG_KEY_0", "core.fsmonitor");
  base.insert("GIT_CONFIG_VALUE_0", hook);
  base.insert("GIT_CONFIG_PARAMETERS", "'diff.external'='" + hook + "'");
  WorkspaceCommandOptions options;
  options.baseEnvironment = base;
  const WorkspaceCommandExecutor executor(options);

  // Status shows only a.txt: b.txt's new time stamp alone does not make it modified, and other's
  // c.txt is absent, so git read repo and nothing else.
  EXPECT_EQ(runCommand(executor, Kind::gitStatus, repo), WorkspaceCommandResult({"## main\n M a.txt", Status::succeeded}));
  EXPECT_EQ(runCommand(executor, Kind::gitDiff, repo),
            WorkspaceCommandResult({"a.txt | 1 +\n 1 file changed, 1 insertion(+)\n\nM\ta.txt", Status::succeeded}));
  // An empty marker means no fsmonitor, external diff, text conversion or index hook ran for
  // either command.
  EXPECT_EQ(test::readFile(marker), "");

  // A plain git in the identical twin does run them, so the settings above were live.
  sh(control, "git status --short; git diff --stat; git diff");
  const QByteArray ran = test::readFile(marker);
  EXPECT_TRUE(ran.contains(hook.toUtf8() + " "));
  EXPECT_TRUE(ran.contains("post-index-change"));
}
