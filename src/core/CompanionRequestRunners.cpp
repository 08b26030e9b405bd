/*
 * Runs one routed command action: plain agent turns (read-only or workspace-write), screen or
 * selection questions, desktop actions, or git and test commands through a shared
 * WorkspaceCommandExecutor. run is the entry point, and the other methods feed into
 * runCodexAppServerTurn or the executor's desktop-action call. Each coroutine copies the shared
 * alive_ flag before its first suspension. The destructor sets that flag to false, so a coroutine
 * that resumes after destruction returns early and never touches hooks_, clock_ or options_.
 */
#include "core/CompanionRequestRunners.h"

#include "agent_client/CodexAppServerExecutor.h"
#include "core/CodexPromptBuilder.h"
#include "support/KestrinDiagLog.h"
#include "voice/DictationEditSplicePlanner.h"
#include "voice/DictationHUDShowing.h"
#include "voice/DictationSelectionEditing.h"

namespace kestrin {

namespace {

using Status = WorkspaceCommandResultStatus;

// Result given to a request whose runners were destroyed while it was suspended.
WorkspaceCommandResult coordinatorGone() {
  return {QStringLiteral("CompanionManager is no longer available."), Status::failed};
}

// Takes the raw runners pointer and the alive flag by value, so the flag is checked before the
// pointer is used. The captured image goes in as the only extra input, with
// removeLocalImageInputsAfterRun set to true.
Task<WorkspaceCommandResult> screenTurn(CompanionRequestRunners* runners, std::shared_ptr<bool> alive, QString prompt,
                                        QString imagePath, std::stop_token token) {
  if (!*alive) co_return coordinatorGone();
  std::vector<CodexAppServerTurnInputItem> images{CodexAppServerTurnInputItem::localImage(imagePath.toStdString())};
  const WorkspaceCommandResult result = co_await runners->runCodexAppServerTurn(
      std::move(prompt), CompanionRequestRunners::kReadOnly, std::move(images), true, std::move(token));
  co_return result;
}

// Adapts the capturer to runner.captureCursorScreen. It keeps only the raw pointer, so the
// capturer must outlive any capture in flight.
Task<CursorScreenCapturing::JpegCapture> captureWith(CursorScreenCapturing* capture, std::stop_token token) {
  const CursorScreenCapturing::JpegCapture captured = co_await capture->captureCursorScreenAsJPEG(std::move(token));
  co_return captured;
}

}  // namespace

// clock_ reads options_.clock and git_ reads clock_, so both depend on options_ being declared
// before them. With no clock in the options, the system clock is used.
CompanionRequestRunners::CompanionRequestRunners(Options options, Hooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      git_(std::make_shared<WorkspaceCommandExecutor>(options_.workspaceCommands, FileProbe::local(), clock_)) {}

// Coroutines holding a copy of alive_ see false when they resume and skip every member access.
CompanionRequestRunners::~CompanionRequestRunners() { *alive_ = false; }

// Example: a start at 10.0 s and a clock reading of 12.5 s give 2.5.
double CompanionRequestRunners::secondsSince(Clock::TimePoint start) const {
  return std::chrono::duration<double>(clock_.now() - start).count();
}

Task<WorkspaceCommandResult> CompanionRequestRunners::run(KestrinCommandAction action, std::stop_token token) {
  using Kind = KestrinCommandAction::Kind;
  // Only the git and test branch uses this value. With no hook set, the command runs with no
  // workspace.
  const std::optional<QString> workspace = hooks_.selectedWorkspacePath ? hooks_.selectedWorkspacePath() : std::nullopt;
  switch (action.kind()) {
    case Kind::codexReadOnly: {
      const WorkspaceCommandResult result =
          co_await runCodexAppServerTurn(action.text(), kReadOnly, {}, false, std::move(token));
      co_return result;
    }
    case Kind::codexWorkspaceWrite: {
      const WorkspaceCommandResult result = co_await runCodexAppServerTurn(
          CodexPromptBuilder::workspaceWritePrompt(action.text()), kWorkspaceWrite, {}, false, std::move(token));
      co_return result;
    }
    case Kind::codexScreen: {
      const WorkspaceCommandResult result = co_await runScreenQuestion(action.text(), std::move(token));
      co_return result;
    }
    case Kind::codexDesktopAction: {
      const WorkspaceCommandResult result = co_await runCodexAppServerDesktopAction(action.text(), std::move(token));
      co_return result;
    }
    case Kind::gitStatus:
    case Kind::gitDiff:
    case Kind::runTests: {
      // Kept by the run, which may outlast the runners when it is cancelled.
      std::shared_ptr<WorkspaceCommandExecutor> git = git_;
      const WorkspaceCommandResult result =
          co_await git->run(WorkspaceCommandAction{action.kind(), action.text()}, workspace, std::move(token));
      co_return result;
    }
    case Kind::unsupported:
      break;
  }
  // Unsupported actions fail and use the action's own text as the message.
  co_return WorkspaceCommandResult{action.text(), Status::failed};
}

// Tries three sources in order: a usable text selection, then the screen override, then a real
// screen capture. alive is checked after the selection read because the runners may be destroyed
// during that wait.
Task<WorkspaceCommandResult> CompanionRequestRunners::runScreenQuestion(QString request, std::stop_token token) {
  std::shared_ptr<bool> alive = alive_;
  const AskSelection selection = co_await currentAskSelection(token);
  if (!*alive) co_return coordinatorGone();
  // A selection is used only when the splice planner judges its snapshot usable; otherwise the
  // screen paths run.
  if (const auto usable = DictationEditSplicePlanner::usableSnapshot(selection.snapshot)) {
    hooks_.debugLine(QStringLiteral("Selection question (%1 chars)")
                         .arg(KestrinAnalyticsEvent::characterCount(usable->text)));
    const WorkspaceCommandResult result =
        co_await runCodexSelectionQuestion(std::move(request), *usable, selection.appName, std::move(token));
    co_return result;
  }
  if (options_.screenRequestOverride) {
    const WorkspaceCommandResult result = co_await options_.screenRequestOverride(std::move(request), std::move(token));
    co_return result;
  }
  const WorkspaceCommandResult result = co_await runCodexScreenRequest(std::move(request), std::move(token));
  co_return result;
}

// Logs, records TurnStarted with the sandbox policy, stamps the start time and hides the overlay
// before the executor is awaited. The completion event and its duration are recorded only if the
// runners still exist afterwards, because secondsSince and hooks_ belong to the object.
Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexAppServerTurn(
    QString prompt, std::string sandboxPolicy, std::vector<CodexAppServerTurnInputItem> extraInput,
    bool removeLocalImageInputsAfterRun, std::stop_token token) {
  std::shared_ptr<bool> alive = alive_;
  const QString cwd = hooks_.workingDirectory();
  hooks_.debugLine(QStringLiteral("Codex App Server turn started"));
  hooks_.debugLine(QStringLiteral("Codex App Server cwd: ") + cwd);
  hooks_.capture(KestrinAnalyticsEvent::TurnStarted{sandboxPolicy});
  const Clock::TimePoint started = clock_.now();
  hooks_.hideOverlay();

  CodexAppServerTurnRequest request;
  request.prompt = prompt.toStdString();
  request.cwd = cwd.toStdString();
  request.sandboxPolicy = std::move(sandboxPolicy);
  request.extraInput = std::move(extraInput);
  request.removeLocalImageInputsAfterRun = removeLocalImageInputsAfterRun;
  CodexAppServerExecutor& executor = hooks_.executor();
  const WorkspaceCommandResult result = co_await executor.runTurn(std::move(request), std::move(token));
  // Past this point clock_ and hooks_ may be gone, so the result is returned without the
  // TurnCompleted event.
  if (!*alive) co_return result;
  hooks_.capture(KestrinAnalyticsEvent::TurnCompleted{result.status == Status::succeeded, secondsSince(started)});
  co_return result;
}

Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexAppServerDesktopAction(QString request,
                                                                                     std::stop_token token) {
  std::shared_ptr<bool> alive = alive_;
  const std::optional<ComputerUsePluginPaths> located =
      options_.computerUse ? options_.computerUse->located() : std::nullopt;
  // Cases: no plugin located gives no toast and no skill; located but the app is not running gives
  // a toast and no skill; located and running adds the skill input and the computer-use prompt.
  const std::optional<ComputerUsePluginPaths> resolved =
      located && options_.computerUse->isAppRunning() ? located : std::nullopt;
  if (located && !resolved && options_.hud) {
    // The toast is shown for 1.5 seconds, and only when a HUD is configured.
    options_.hud->show(QString::fromLatin1(CompanionComputerUse::kNotRunningToast), 1.5);
  }
  const QString prompt = CodexPromptBuilder::desktopActionPrompt(request, resolved.has_value());
  const QString cwd = hooks_.workingDirectory();
  hooks_.debugLine(QStringLiteral("Codex App Server desktop action started"));
  hooks_.debugLine(QStringLiteral("Codex App Server cwd: ") + cwd);
  hooks_.capture(KestrinAnalyticsEvent::TurnStarted{resolved ? "desktopActionComputerUse" : "desktopAction"});
  const Clock::TimePoint started = clock_.now();
  std::vector<CodexAppServerTurnInputItem> extraInput;
  if (resolved) {
    extraInput.push_back(
        CodexAppServerTurnInputItem::skill(CompanionComputerUse::kSkillName, resolved->skillPath.toStdString()));
  }
  hooks_.hideOverlay();

  WorkspaceCommandResult result;
  // The override receives only the prompt and cwd. The computer-use skill input built above does
  // not reach it.
  if (options_.desktopActionRunner) {
    result = co_await options_.desktopActionRunner(prompt, cwd, std::move(token));
  } else {
    CodexAppServerExecutor& executor = hooks_.executor();
    result = co_await executor.runDesktopAction(prompt.toStdString(), cwd.toStdString(), std::move(extraInput),
                                                std::move(token));
  }
  if (!*alive) co_return result;
  hooks_.capture(KestrinAnalyticsEvent::TurnCompleted{result.status == Status::succeeded, secondsSince(started)});
  co_return result;
}

// An injected provider wins outright. Otherwise, a missing frontmost application or a missing
// selection editor gives a default AskSelection, and the selection is read from the frontmost
// process id.
Task<AskSelection> CompanionRequestRunners::currentAskSelection(std::stop_token token) {
  if (options_.askSelectionProvider) co_return options_.askSelectionProvider();
  const std::optional<FrontmostApplication> frontmost =
      options_.frontmostApplication ? options_.frontmostApplication() : std::nullopt;
  if (!frontmost || !options_.selectionEditor) co_return AskSelection{};
  AskSelection selection;
  selection.appName = frontmost->name;
  selection.snapshot = co_await options_.selectionEditor->readSelection(frontmost->processID, std::move(token));
  co_return selection;
}

Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexSelectionQuestion(QString question,
                                                                                DictationSelectionSnapshot selection,
                                                                                std::optional<QString> appName,
                                                                                std::stop_token token) {
  // Only character counts are logged, never the question or the selected text.
  KestrinDiagLog::log(QStringLiteral("askSelection: turn begin questionChars=%1 selectedChars=%2")
                          .arg(KestrinAnalyticsEvent::characterCount(question))
                          .arg(KestrinAnalyticsEvent::characterCount(selection.text)));
  const QString prompt = CodexPromptBuilder::selectionQuestionPrompt(question, selection.text, appName);
  const WorkspaceCommandResult result = co_await runCodexAppServerTurn(prompt, kReadOnly, {}, false, std::move(token));
  co_return result;
}

// Assembles a CodexScreenContextRequestRunner for this request. Capture is wired only when a
// capturer is configured. The turn callback goes through screenTurn with the alive flag, so a turn
// started after destruction fails with coordinatorGone.
Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexScreenRequest(QString request, std::stop_token token) {
  CodexScreenContextRequestRunner runner;
  if (options_.screenCapture) {
    CursorScreenCapturing* capture = options_.screenCapture;
    runner.captureCursorScreen = [capture](std::stop_token t) { return captureWith(capture, std::move(t)); };
  }
  runner.makeTemporaryImagePath = options_.makeTemporaryImagePath;
  const std::optional<QString> workspace = hooks_.selectedWorkspacePath ? hooks_.selectedWorkspacePath() : std::nullopt;
  std::shared_ptr<bool> alive = alive_;
  CompanionRequestRunners* self = this;
  const WorkspaceCommandResult result = co_await runner.run(
      std::move(request), workspace,
      [self, alive](QString prompt, QString imagePath, std::stop_token t) {
        return screenTurn(self, alive, std::move(prompt), std::move(imagePath), std::move(t));
      },
      std::move(token));
  co_return result;
}

}  // namespace kestrin
