/*
 * Runs the fixed workspace commands in the chosen folder and turns every outcome into a
 * WorkspaceCommandResult with a status. run filters out the kinds that need no folder, checks the
 * folder, then sends git status or git diff through runGit; every other agent kind is answered as
 * handled by the agent. runGit puts the safety options into the argument list, picks the git
 * binary or /usr/bin/env, launches it through ProcessRunner with a cleaned environment, and maps
 * each exit reason to a message. runGitDiff calls runGit twice and merges the two summaries and
 * statuses.
 */
#include "agent_tools/workspace/WorkspaceCommandExecutor.h"

#include "platform/process/ProcessRunner.h"
#include "support/Text.h"

namespace kestrin {

namespace {

const QString kHandledByAgent = QStringLiteral("Codex commands are handled by Codex App Server.");
const QString kNoOutput = QStringLiteral("No output.");

// Options that keep git from running programs the inspected repository configures, and from
// writing to it. They change nothing in what git prints for an ordinary repository.
const QStringList kGitGlobalSafety = {
    QStringLiteral("--no-optional-locks"),
    QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
    QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
};
const QStringList kStatusArguments = {QStringLiteral("status"), QStringLiteral("--short"), QStringLiteral("--branch")};
const QStringList kDiffStatArguments = {QStringLiteral("diff"), QStringLiteral("--stat")};
const QStringList kDiffNameStatusArguments = {QStringLiteral("diff"), QStringLiteral("--name-status")};
const QStringList kGitDiffSafety = {QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv")};

// The standard output and standard error, trimmed, the empty ones left out, joined by a line feed.
QString joinedOutput(const ProcessExecution& execution) {
  QStringList parts;
  for (const QString& stream : {execution.standardOutput, execution.standardError}) {
    const QString trimmed = text::trimmed(stream);
    if (!trimmed.isEmpty()) parts.push_back(trimmed);
  }
  return WorkspaceCommandExecutor::concise(parts.join('\n'), 4000);
}

// The prefix test also drops every variable whose name begins GIT_CONFIG, such as
// GIT_CONFIG_GLOBAL or GIT_CONFIG_COUNT, not only GIT_CONFIG itself.
bool shouldDropFromGitEnvironment(const QString& name) {
  return name == QLatin1String("GIT_DIR") || name == QLatin1String("GIT_WORK_TREE") ||
         name == QLatin1String("GIT_INDEX_FILE") || name.startsWith(QLatin1String("GIT_CONFIG"));
}

}  // namespace

WorkspaceCommandExecutor::WorkspaceCommandExecutor(Options options, const FileProbe& files, Clock& clock)
    : options_(std::move(options)), files_(files), clock_(clock) {}

QString WorkspaceCommandExecutor::concise(const QString& text, qsizetype maxCharacters) {
  // The length is counted in graphemes, so an emoji or an accented letter made of several code
  // units counts as one and is never split by the cut.
  if (text::graphemeCount(text) <= maxCharacters) return text;
  return text::graphemePrefix(text, maxCharacters) + QStringLiteral("\n... output truncated ...");
}

EnvironmentMap WorkspaceCommandExecutor::gitEnvironment() const {
  EnvironmentMap environment =
      launchEnvironment(options_.baseEnvironment ? *options_.baseEnvironment : currentEnvironment());
  // erase returns the entry after the one removed, so the iterator moves forward by hand only when
  // an entry is kept.
  for (auto it = environment.begin(); it != environment.end();) {
    if (shouldDropFromGitEnvironment(it.key()))
      it = environment.erase(it);
    else
      ++it;
  }
  return environment;
}

WorkspaceCommandExecutor::Invocation WorkspaceCommandExecutor::gitInvocation(const QStringList& arguments) const {
  // When gitPath is not an executable file, git is found on PATH. Status then runs as /usr/bin/env
  // git status --short --branch.
  if (files_.isExecutableFile(options_.gitPath)) return {options_.gitPath, arguments};
  return {options_.envPath, QStringList{QStringLiteral("git")} + arguments};
}

Task<WorkspaceCommandResult> WorkspaceCommandExecutor::run(WorkspaceCommandAction action,
                                                           std::optional<QString> workspacePath,
                                                           std::stop_token token) const {
  using Kind = WorkspaceCommandAction::Kind;
  // These two kinds are answered before the folder check, matching requiresWorkspace, so they
  // succeed even when no workspace is selected.
  if (action.kind == Kind::codexDesktopAction) co_return WorkspaceCommandResult{kHandledByAgent, WorkspaceCommandResultStatus::succeeded};
  if (action.kind == Kind::unsupported) co_return WorkspaceCommandResult{action.text, WorkspaceCommandResultStatus::succeeded};

  // A path made only of whitespace trims to empty and counts as no workspace, which gives
  // missingWorkspace rather than failed.
  const QString path = workspacePath ? text::trimmed(*workspacePath) : QString();
  if (path.isEmpty()) co_return WorkspaceCommandResult{QStringLiteral("No workspace selected."), WorkspaceCommandResultStatus::missingWorkspace};
  if (!files_.isDirectory(path)) {
    co_return WorkspaceCommandResult{QStringLiteral("Workspace path is not a valid directory: ") + path,
                                     WorkspaceCommandResultStatus::failed};
  }

  // The codex kinds are listed so that the switch names every kind; they break out to the final
  // handled-by-agent answer.
  switch (action.kind) {
    case Kind::gitStatus: {
      const QStringList arguments = kStatusArguments;
      WorkspaceCommandResult result = co_await runGit(arguments, QStringList(), path, kNoOutput, token);
      co_return result;
    }
    case Kind::gitDiff: {
      WorkspaceCommandResult result = co_await runGitDiff(path, token);
      co_return result;
    }
    case Kind::runTests:
      co_return WorkspaceCommandResult{QStringLiteral("No test command configured."), WorkspaceCommandResultStatus::failed};
    case Kind::codexReadOnly:
    case Kind::codexWorkspaceWrite:
    case Kind::codexScreen:
    case Kind::codexDesktopAction:
    case Kind::unsupported:
      break;
  }
  co_return WorkspaceCommandResult{kHandledByAgent, WorkspaceCommandResultStatus::succeeded};
}

Task<WorkspaceCommandResult> WorkspaceCommandExecutor::runGit(QStringList arguments, QStringList subcommandOptions,
                                                              QString workspacePath, QString emptySuccessSummary,
                                                              std::stop_token token) const {
  // The negated comparison also catches NaN. A zero, negative or NaN timeout gives a timeout
  // answer without starting git.
  if (!(options_.commandTimeoutSeconds > 0)) {
    co_return WorkspaceCommandResult{QStringLiteral("Command timed out."), WorkspaceCommandResultStatus::failed};
  }
  // What the user is shown is the command as asked for; the safety options are ours.
  const Invocation shown = gitInvocation(arguments);
  // The arguments are built in this order: the global safety options, then the subcommand, then
  // its own options, then the remaining arguments. With diff --stat this gives the global options,
  // diff, --no-ext-diff, --no-textconv, --stat, so the diff options sit after the subcommand they
  // belong to.
  QStringList safeArguments = kGitGlobalSafety;
  if (!arguments.isEmpty()) safeArguments.push_back(arguments.front());
  safeArguments += subcommandOptions;
  safeArguments += arguments.mid(1);
  const Invocation invocation = gitInvocation(safeArguments);

  ProcessRunner runner(clock_);
  ProcessRunLaunch launch;
  launch.executable = invocation.executable;
  launch.arguments = invocation.arguments;
  launch.currentDirectory = workspacePath;
  launch.timeoutSeconds = options_.commandTimeoutSeconds;
  launch.environment = gitEnvironment();
  const ProcessExecution execution = co_await runner.run(std::move(launch), token);

  switch (execution.reason) {
    case ProcessExecution::Reason::exited: {
      const QString output = joinedOutput(execution);
      // Only exit code 0 succeeds. When git prints nothing, the caller's emptySuccessSummary is
      // used instead: "No output." for status, and empty for the diff runs.
      if (execution.terminationStatus == 0) {
        co_return WorkspaceCommandResult{output.isEmpty() ? emptySuccessSummary : output,
                                         WorkspaceCommandResultStatus::succeeded};
      }
      // The failure message quotes the shown invocation, which has no safety options, for example
      // "/usr/bin/git status --short --branch failed with exit code 128:" followed by git's
      // output.
      const QString commandLine = (QStringList{shown.executable} + shown.arguments).join(' ');
      co_return WorkspaceCommandResult{commandLine + QStringLiteral(" failed with exit code ") +
                                           QString::number(execution.terminationStatus) + QStringLiteral(":\n") +
                                           (output.isEmpty() ? kNoOutput : output),
                                       WorkspaceCommandResultStatus::failed};
    }
    case ProcessExecution::Reason::failedToStart:
      co_return WorkspaceCommandResult{QStringLiteral("Command failed to start: ") + execution.launchError,
                                       WorkspaceCommandResultStatus::failed};
    case ProcessExecution::Reason::timedOut:
      co_return WorkspaceCommandResult{QStringLiteral("Command timed out."), WorkspaceCommandResultStatus::failed};
    // A cancelled run breaks out to the final return and gets the cancelled status.
    case ProcessExecution::Reason::cancelled:
      break;
  }
  co_return WorkspaceCommandResult{QStringLiteral("Command cancelled."), WorkspaceCommandResultStatus::cancelled};
}

Task<WorkspaceCommandResult> WorkspaceCommandExecutor::runGitDiff(QString workspacePath, std::stop_token token) const {
  // The two runs happen one after the other. The second run still starts when the first one
  // failed, and a failed run's message becomes part of the merged text.
  const WorkspaceCommandResult stat = co_await runGit(kDiffStatArguments, kGitDiffSafety, workspacePath, QString(), token);
  const WorkspaceCommandResult names =
      co_await runGit(kDiffNameStatusArguments, kGitDiffSafety, workspacePath, QString(), token);
  QStringList parts;
  const QString statText = text::trimmed(stat.summary);
  const QString namesText = text::trimmed(names.summary);
  if (!statText.isEmpty()) parts.push_back(statText);
  if (!namesText.isEmpty()) parts.push_back(namesText);
  // The first status that is not succeeded wins, and stat's status is checked before names'. If
  // both runs succeed and print nothing, both summaries are empty, so the answer is "No diff."
  // with succeeded.
  WorkspaceCommandResultStatus status = WorkspaceCommandResultStatus::succeeded;
  if (stat.status != WorkspaceCommandResultStatus::succeeded)
    status = stat.status;
  else if (names.status != WorkspaceCommandResultStatus::succeeded)
    status = names.status;
  co_return WorkspaceCommandResult{parts.isEmpty() ? QStringLiteral("No diff.") : parts.join(QStringLiteral("\n\n")), status};
}

}  // namespace kestrin
