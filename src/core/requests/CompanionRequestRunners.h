#pragma once
// Carries out one routed request and hands back one result: an agent turn (read-only or
// file-changing) in the working folder, a desktop action (with the Computer Use skill when the
// plug-in can serve), a question about the selected text or about the screen under the pointer,
// or a fixed git command. Runners never throw and never touch the run status: every failure is a
// result whose summary is what the user hears and sees.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent_client/protocol/CodexAppServerTurnInputItem.h"
#include "agent_client/turns/WorkspaceCommandResult.h"
#include "agent_tools/capture/CursorScreenCapturing.h"
#include "agent_tools/workspace/WorkspaceCommandExecutor.h"
#include "core/requests/CodexScreenContextRequestRunner.h"
#include "core/requests/CompanionComputerUse.h"
#include "core/analytics/KestrinAnalyticsEvent.h"
#include "core/requests/KestrinCommandAction.h"
#include "support/Clock.h"
#include "support/Lifetime.h"
#include "support/Task.h"
#include "voice/dictation/DictationSelectionSnapshot.h"

namespace kestrin {

class CodexAppServerConversation;
class DictationHUDShowing;
class DictationSelectionEditing;

// The application in front, as far as the selection question needs it.
struct FrontmostApplication {
  qint64 processID = 0;
  std::optional<QString> name;
};

// What the selection question reads: the selected text of the frontmost app and its name.
struct AskSelection {
  std::optional<DictationSelectionSnapshot> snapshot;
  std::optional<QString> appName;
};

class CompanionRequestRunners {
 public:
  static constexpr const char* kReadOnly = "readOnly";
  static constexpr const char* kWorkspaceWrite = "workspaceWrite";

  // What the runners need of the coordinator.
  struct Hooks {
    std::function<QString()> workingDirectory;
    std::function<std::optional<QString>()> selectedWorkspacePath;
    std::function<void(const QString&)> debugLine;
    std::function<void(const KestrinAnalyticsEvent&)> capture;
    // Hides the listening overlay when it shows.
    std::function<void()> hideOverlay;
  };

  struct Options {
    std::shared_ptr<CompanionComputerUse> computerUse;  // none: never available
    DictationHUDShowing* hud = nullptr;                 // none: the toast is not shown
    DictationSelectionEditing* selectionEditor = nullptr;
    // The frontmost application; none when it cannot be told.
    std::function<std::optional<FrontmostApplication>()> frontmostApplication;
    // Replaces the selection reading when set.
    std::function<AskSelection()> askSelectionProvider;
    // Replaces the screen request when set: (request text).
    std::function<Task<WorkspaceCommandResult>(QString, std::stop_token)> screenRequestOverride;
    CursorScreenCapturing* screenCapture = nullptr;
    // Replaces how the screen image file is named (tests); default: the private folder.
    std::function<QString()> makeTemporaryImagePath;
    // Git for the fixed workspace commands.
    WorkspaceCommandExecutor::Options workspaceCommands;
    Clock* clock = nullptr;  // none: the real clock
  };

  // agent: the conversation every agent turn runs on; it outlives the runners.
  CompanionRequestRunners(CodexAppServerConversation& agent, Options options, Hooks hooks);
  ~CompanionRequestRunners();
  CompanionRequestRunners(const CompanionRequestRunners&) = delete;
  CompanionRequestRunners& operator=(const CompanionRequestRunners&) = delete;

  // The runner of a routed action (never unsupported, which has none).
  Task<WorkspaceCommandResult> run(KestrinCommandAction action, std::stop_token token);

  Task<WorkspaceCommandResult> runCodexAppServerTurn(QString prompt, std::string sandboxPolicy,
                                                     std::vector<CodexAppServerTurnInputItem> extraInput,
                                                     bool removeLocalImageInputsAfterRun, std::stop_token token);
  Task<WorkspaceCommandResult> runCodexAppServerDesktopAction(QString request, std::stop_token token);
  Task<AskSelection> currentAskSelection(std::stop_token token);
  Task<WorkspaceCommandResult> runCodexSelectionQuestion(QString question, DictationSelectionSnapshot selection,
                                                         std::optional<QString> appName, std::stop_token token);
  Task<WorkspaceCommandResult> runCodexScreenRequest(QString request, std::stop_token token);

  Options& options() { return options_; }

 private:
  Task<WorkspaceCommandResult> runScreenQuestion(QString request, std::stop_token token);
  double secondsSince(Clock::TimePoint start) const;

  CodexAppServerConversation& agent_;
  Options options_;
  Hooks hooks_;
  Clock& clock_;
  std::shared_ptr<WorkspaceCommandExecutor> git_;
  // Gone with the runners (first of all their parts): a turn that unwinds afterwards touches
  // nothing of theirs.
  Lifetime alive_;
};

}  // namespace kestrin
