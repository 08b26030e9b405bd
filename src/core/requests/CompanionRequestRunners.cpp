/*
 * Turns one routed action into one WorkspaceCommandResult by picking a coroutine: an agent turn
 * with a read-only or workspace-write sandbox policy, a desktop action, a question about the
 * selection or the screen, or a git command run by a shared executor. Every agent turn except the
 * desktop action goes through runCodexAppServerTurn, which logs, records a start event, hides the
 * overlay, awaits the conversation and then records completion. Coroutines take a watch on alive_
 * before they suspend and check it when they resume. If the runners are gone by then, the result
 * is still returned but no hook or member is touched.
 */
#include "core/requests/CompanionRequestRunners.h"

#include "agent_client/turns/CodexAppServerConversation.h"
#include "core/requests/CodexPromptBuilder.h"
#include "support/KestrinLogging.h"
#include "voice/dictation/DictationEditSplicePlanner.h"
#include "voice/dictation/DictationHUDShowing.h"
#include "voice/dictation/DictationSelectionEditing.h"

namespace kestrin {

namespace {

using Status = WorkspaceCommandResultStatus;

// The result given back when the lifetime watch has gone null, in place of work that would reach
// into the destroyed runners.
WorkspaceCommandResult coordinatorGone() {
  return {QStringLiteral("CompanionManager is no longer available."), Status::failed};
}

// A free function instead of a member, so the screen runner's lambda holds only a raw pointer and
// a QPointer; the pointer is checked before runners is dereferenced. It asks for a read-only turn
// that also removes the local image inputs after the run.
Task<WorkspaceCommandResult> screenTurn(CompanionRequestRunners* runners, QPointer<QObject> alive, QString prompt,
                                        QString imagePath, std::stop_token token) {
  if (!alive) co_return coordinatorGone();
  std::vector<CodexAppServerTurnInputItem> images{CodexAppServerTurnInputItem::localImage(imagePath.toStdString())};
  std::string policy = CompanionRequestRunners::kReadOnly;
  const WorkspaceCommandResult result =
      co_await runners->runCodexAppServerTurn(std::move(prompt), std::move(policy), std::move(images), true, std::move(token));
  co_return result;
}

// Gives the capture call its own coroutine frame, so the lambda in runCodexScreenRequest can just
// return this Task.
Task<CursorScreenCapturing::JpegCapture> captureWith(CursorScreenCapturing* capture, std::stop_token token) {
  const CursorScreenCapturing::JpegCapture captured = co_await capture->captureCursorScreenAsJPEG(std::move(token));
  co_return captured;
}

}  // namespace

// Initialisation follows declaration order: clock_ reads options_ after it has been moved in, and
// git_ is built with clock_. Reordering the members would hand them an unset value.
CompanionRequestRunners::CompanionRequestRunners(CodexAppServerConversation& agent, Options options, Hooks hooks)
    : agent_(agent),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      git_(std::make_shared<WorkspaceCommandExecutor>(options_.workspaceCommands, FileProbe::local(), clock_)) {}

CompanionRequestRunners::~CompanionRequestRunners() = default;

// Elapsed wall time in seconds as a double, e.g. a start 1500 ms before now gives 1.5.
double CompanionRequestRunners::secondsSince(Clock::TimePoint start) const {
  return std::chrono::duration<double>(clock_.now() - start).count();
}

Task<WorkspaceCommandResult> CompanionRequestRunners::run(KestrinCommandAction action, std::stop_token token) {
  using Kind = KestrinCommandAction::Kind;
  // Every argument of an awaited call is a named value: GCC 12 mis-destroys temporaries there.
  std::optional<QString> workspace = hooks_.selectedWorkspacePath ? hooks_.selectedWorkspacePath() : std::nullopt;
  QString text = action.text();
  std::vector<CodexAppServerTurnInputItem> noInput;
  // Starts as a failed result that carries the request text, so an unsupported action comes back
  // failed with its own text as the summary.
  WorkspaceCommandResult result{action.text(), Status::failed};
  switch (action.kind()) {
    // The text goes to the agent unchanged; the write case below wraps it in a workspace-write
    // prompt first.
    case Kind::codexReadOnly: {
      std::string policy = kReadOnly;
      result = co_await runCodexAppServerTurn(std::move(text), std::move(policy), std::move(noInput), false,
                                              std::move(token));
      break;
    }
    case Kind::codexWorkspaceWrite: {
      QString prompt = CodexPromptBuilder::workspaceWritePrompt(text);
      std::string policy = kWorkspaceWrite;
      result = co_await runCodexAppServerTurn(std::move(prompt), std::move(policy), std::move(noInput), false,
                                              std::move(token));
      break;
    }
    case Kind::codexScreen:
      result = co_await runScreenQuestion(std::move(text), std::move(token));
      break;
    case Kind::codexDesktopAction:
      result = co_await runCodexAppServerDesktopAction(std::move(text), std::move(token));
      break;
    case Kind::gitStatus:
    case Kind::gitDiff:
    // All three kinds share one executor, and the kind travels inside the command so the executor
    // can tell them apart.
    case Kind::runTests: {
      // Kept by the run, which may outlast the runners when it is cancelled.
      std::shared_ptr<WorkspaceCommandExecutor> git = git_;
      WorkspaceCommandAction command{action.kind(), text};
      result = co_await git->run(std::move(command), std::move(workspace), std::move(token));
      break;
    }
    case Kind::unsupported:
      break;
  }
  co_return result;
}

// Picks one path in order: a usable selection comes first, then the override when set, then a
// capture of the screen under the pointer.
Task<WorkspaceCommandResult> CompanionRequestRunners::runScreenQuestion(QString request, std::stop_token token) {
  QPointer<QObject> alive = alive_.watch();
  const AskSelection selection = co_await currentAskSelection(token);
  // Reading the selection can suspend, so the runners may be gone by the time it returns.
  if (!alive) co_return coordinatorGone();
  const std::optional<DictationSelectionSnapshot> usable = DictationEditSplicePlanner::usableSnapshot(selection.snapshot);
  WorkspaceCommandResult result;
  if (usable) {
    // Only the character count is logged, never the selected text itself.
    hooks_.debugLine(QStringLiteral("Selection question (%1 chars)")
                         .arg(KestrinAnalyticsEvent::characterCount(usable->text)));
    result = co_await runCodexSelectionQuestion(std::move(request), *usable, selection.appName, std::move(token));
  } else if (options_.screenRequestOverride) {
    result = co_await options_.screenRequestOverride(std::move(request), std::move(token));
  } else {
    result = co_await runCodexScreenRequest(std::move(request), std::move(token));
  }
  co_return result;
}

Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexAppServerTurn(
    QString prompt, std::string sandboxPolicy, std::vector<CodexAppServerTurnInputItem> extraInput,
    bool removeLocalImageInputsAfterRun, std::stop_token token) {
  // Taken before the await below, which may outlast the runners.
  QPointer<QObject> alive = alive_.watch();
  const QString cwd = hooks_.workingDirectory();
  hooks_.debugLine(QStringLiteral("Codex App Server turn started"));
  hooks_.debugLine(QStringLiteral("Codex App Server cwd: ") + cwd);
  hooks_.capture(KestrinAnalyticsEvent::TurnStarted{sandboxPolicy});
  const Clock::TimePoint started = clock_.now();
  // The overlay is hidden before the turn is awaited, so it is out of the way for the whole turn.
  hooks_.hideOverlay();

  CodexAppServerTurnRequest request;
  request.prompt = prompt.toStdString();
  request.cwd = cwd.toStdString();
  request.sandboxPolicy = std::move(sandboxPolicy);
  request.extraInput = std::move(extraInput);
  request.removeLocalImageInputsAfterRun = removeLocalImageInputsAfterRun;
  WorkspaceCommandResult result = co_await agent_.runTurn(std::move(request), std::move(token));
  // When the runners are gone, the completion event is skipped but the result is still returned to
  // the caller.
  if (!alive) co_return result;
  hooks_.capture(KestrinAnalyticsEvent::TurnCompleted{result.status == Status::succeeded, secondsSince(started)});
  co_return result;
}

Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexAppServerDesktopAction(QString request,
                                                                                     std::stop_token token) {
  QPointer<QObject> alive = alive_.watch();
  // The plug-in counts only when it is located and its app is running. When it is located but the
  // app is not running, a toast tells the user (if a HUD exists), and the prompt is built without
  // the skill.
  const std::optional<ComputerUsePluginPaths> located =
      options_.computerUse ? options_.computerUse->located() : std::nullopt;
  const std::optional<ComputerUsePluginPaths> resolved =
      located && options_.computerUse->isAppRunning() ? located : std::nullopt;
  if (located && !resolved && options_.hud) {
    options_.hud->show(QString::fromLatin1(CompanionComputerUse::kNotRunningToast), 1.5);
  }
  const QString prompt = CodexPromptBuilder::desktopActionPrompt(request, resolved.has_value());
  const QString cwd = hooks_.workingDirectory();
  hooks_.debugLine(QStringLiteral("Codex App Server desktop action started"));
  hooks_.debugLine(QStringLiteral("Codex App Server cwd: ") + cwd);
  // Analytics tell the two desktop-action variants apart by the sandbox label.
  hooks_.capture(KestrinAnalyticsEvent::TurnStarted{resolved ? "desktopActionComputerUse" : "desktopAction"});
  const Clock::TimePoint started = clock_.now();
  std::vector<CodexAppServerTurnInputItem> extraInput;
  // The Computer Use skill is added as turn input only when the plug-in resolved, pointing at its
  // skill path.
  if (resolved) {
    extraInput.push_back(
        CodexAppServerTurnInputItem::skill(CompanionComputerUse::kSkillName, resolved->skillPath.toStdString()));
  }
  hooks_.hideOverlay();

  std::string promptText = prompt.toStdString();
  std::string cwdText = cwd.toStdString();
  WorkspaceCommandResult result = co_await agent_.runDesktopAction(std::move(promptText), std::move(cwdText),
                                                                   std::move(extraInput), std::move(token));
  if (!alive) co_return result;
  hooks_.capture(KestrinAnalyticsEvent::TurnCompleted{result.status == Status::succeeded, secondsSince(started)});
  co_return result;
}

Task<AskSelection> CompanionRequestRunners::currentAskSelection(std::stop_token token) {
  // When the provider is set, it answers synchronously and no frontmost app or editor is
  // consulted.
  if (options_.askSelectionProvider) co_return options_.askSelectionProvider();
  const std::optional<FrontmostApplication> frontmost =
      options_.frontmostApplication ? options_.frontmostApplication() : std::nullopt;
  // Without a frontmost app or a selection editor, an empty AskSelection is returned: it has no
  // snapshot and no app name.
  if (!frontmost || !options_.selectionEditor) co_return AskSelection{};
  AskSelection selection;
  selection.appName = frontmost->name;
  std::optional<qint64> processID = frontmost->processID;
  selection.snapshot = co_await options_.selectionEditor->readSelection(std::move(processID), std::move(token));
  co_return selection;
}

Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexSelectionQuestion(QString question,
                                                                                DictationSelectionSnapshot selection,
                                                                                std::optional<QString> appName,
                                                                                std::stop_token token) {
  // Logs only the sizes of the question and the selection, never their text.
  qCDebug(kestrinCoreLog).noquote() << QStringLiteral("askSelection: turn begin questionChars=%1 selectedChars=%2")
                                           .arg(KestrinAnalyticsEvent::characterCount(question))
                                           .arg(KestrinAnalyticsEvent::characterCount(selection.text));
  // The question, the selected text and the optional app name are combined into one prompt, which
  // runs as a read-only turn without extra input.
  QString prompt = CodexPromptBuilder::selectionQuestionPrompt(question, selection.text, appName);
  std::string policy = kReadOnly;
  std::vector<CodexAppServerTurnInputItem> noInput;
  const WorkspaceCommandResult result =
      co_await runCodexAppServerTurn(std::move(prompt), std::move(policy), std::move(noInput), false, std::move(token));
  co_return result;
}

Task<WorkspaceCommandResult> CompanionRequestRunners::runCodexScreenRequest(QString request, std::stop_token token) {
  CodexScreenContextRequestRunner runner;
  // The capture function is set only when a capturer exists; otherwise it is left empty for the
  // screen runner to deal with.
  if (options_.screenCapture) {
    CursorScreenCapturing* capture = options_.screenCapture;
    runner.captureCursorScreen = [capture](std::stop_token t) { return captureWith(capture, std::move(t)); };
  }
  runner.makeTemporaryImagePath = options_.makeTemporaryImagePath;
  std::optional<QString> workspace = hooks_.selectedWorkspacePath ? hooks_.selectedWorkspacePath() : std::nullopt;
  QPointer<QObject> alive = alive_.watch();
  CompanionRequestRunners* self = this;
  // The turn captures self and the watch, so screenTurn can return coordinatorGone instead of
  // using destroyed runners.
  CodexScreenContextRequestRunner::RunTurn turn = [self, alive](QString prompt, QString imagePath, std::stop_token t) {
    return screenTurn(self, alive, std::move(prompt), std::move(imagePath), std::move(t));
  };
  const WorkspaceCommandResult result =
      co_await runner.run(std::move(request), std::move(workspace), std::move(turn), std::move(token));
  co_return result;
}

}  // namespace kestrin
