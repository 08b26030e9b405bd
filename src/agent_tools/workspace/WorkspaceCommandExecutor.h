#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

#include "agent_client/turns/WorkspaceCommandResult.h"
#include "agent_tools/workspace/WorkspaceCommandAction.h"
#include "platform/process/ProcessEnvironment.h"
#include "platform/system/FileProbe.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

// How the workspace command executor runs git.
struct WorkspaceCommandOptions {
  // Each git run may take this long (it reads a whole working tree on a cold cache).
  double commandTimeoutSeconds = 10.0;
  // Used when it is an executable file; otherwise git is found on PATH through /usr/bin/env.
  QString gitPath = QStringLiteral("/usr/bin/git");
  QString envPath = QStringLiteral("/usr/bin/env");
  // The environment git starts from; nothing means the application's own.
  std::optional<EnvironmentMap> baseEnvironment;
};

// Answers the fixed workspace commands (git status, git diff, run tests) in the folder the user
// chose, without the agent. Git runs so that nothing configured inside the repository executes.
class WorkspaceCommandExecutor {
 public:
  using Options = WorkspaceCommandOptions;


  explicit WorkspaceCommandExecutor(Options options = {}, const FileProbe& files = FileProbe::local(),
                                    Clock& clock = Clock::system());

  // Never fails: every problem is a result. Stopping token cancels a running git. The executor
  // must outlive the run.
  Task<WorkspaceCommandResult> run(WorkspaceCommandAction action, std::optional<QString> workspacePath,
                                   std::stop_token token = {}) const;

  // The first maxCharacters characters of text followed by "\n... output truncated ..." when it
  // is longer; characters are what a person counts, not bytes.
  static QString concise(const QString& text, qsizetype maxCharacters);

  // The environment git runs with: the launch environment without the variables that would
  // point git at another repository, index or configuration.
  EnvironmentMap gitEnvironment() const;

  const Options& options() const { return options_; }

 private:
  struct Invocation {
    QString executable;
    QStringList arguments;
  };
  Invocation gitInvocation(const QStringList& arguments) const;
  Task<WorkspaceCommandResult> runGit(QStringList arguments, QStringList safetyOptions, QString workspacePath,
                                      QString emptySuccessSummary, std::stop_token token) const;
  Task<WorkspaceCommandResult> runGitDiff(QString workspacePath, std::stop_token token) const;

  Options options_;
  const FileProbe& files_;
  Clock& clock_;
};

}  // namespace kestrin
