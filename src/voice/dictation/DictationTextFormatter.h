#pragma once
// Cleans dictated text up, or applies a spoken instruction to selected text, with one read-only
// agent turn per request. The turns run on an agent executor of the formatter's own, with its own
// agent child, apart from the coordinator's: it offers no tools and no developer instructions and
// cancels every approval the agent asks for. The executor is made at the first need and kept; its
// child starts with the first turn and lives on while the working folder stays the same.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/turns/WorkspaceCommandResult.h"
#include "support/Clock.h"
#include "voice/dictation/DictationTextFormatting.h"

namespace kestrin {

class DefaultsStore;

class DictationTextFormatter final : public DictationTextFormatting {
 public:
  // The agent's working folder for the next turn.
  using WorkingDirectoryProvider = std::function<QString()>;
  using ExecutorFactory = std::function<std::shared_ptr<CodexAppServerExecutor>()>;

  struct DedicatedExecutorOptions {
    // Every turn brings its own limit; this one is only the executor's fallback.
    std::chrono::milliseconds turnTimeout{10'000};
    Clock* clock = nullptr;  // nullptr: Clock::system()
    // Starts the agent child. None: the agent executable in app-server mode, found with the
    // user's settings in defaults (or, with no store, the locator's defaults).
    CodexAppServerSessionStore::TransportFactory makeTransport;
    DefaultsStore* defaults = nullptr;  // must outlive the executor
  };

  // The executor every turn runs on: the given turn limit, the default interrupt grace, no
  // dynamic tools, no developer instructions, every approval cancelled, nothing reported.
  static std::shared_ptr<CodexAppServerExecutor> makeDedicatedExecutor(DedicatedExecutorOptions options);
  // A factory making that executor with a 10 s limit and the standard launch.
  static ExecutorFactory defaultExecutorFactory(DefaultsStore* defaults = nullptr);

  // No folder provider: the home folder; no factory: the default one.
  explicit DictationTextFormatter(WorkingDirectoryProvider workingDirectoryProvider,
                                  ExecutorFactory makeExecutor = defaultExecutorFactory());
  ~DictationTextFormatter() override;
  DictationTextFormatter(const DictationTextFormatter&) = delete;
  DictationTextFormatter& operator=(const DictationTextFormatter&) = delete;

  Task<DictationFormatterResult> format(QString transcript, std::optional<DictationAppContext> appContext,
                                        std::stop_token token = {}) override;
  Task<DictationFormatterResult> formatEdit(QString instruction, QString selectedText,
                                            std::optional<DictationAppContext> appContext,
                                            std::stop_token token = {}) override;
  void prewarm() override;

  bool hasExecutor() const { return static_cast<bool>(executor_); }

  // The turn limit: 10 s and 1 s per 100 characters, at most 60 s, unrounded (250 gives 12.5).
  static double scaledTurnTimeoutSeconds(qsizetype textCharacters);
  static QString prompt(const QString& transcript, const std::optional<DictationAppContext>& appContext);
  static QString editPrompt(const QString& instruction, const QString& selectedText,
                            const std::optional<DictationAppContext>& appContext);
  // What a finished turn gives: its trimmed answer, or the fallback for a turn that failed or
  // answered nothing.
  static DictationFormatterResult resultOf(const WorkspaceCommandResult& result);
  // The status as its case is named ("succeeded", "failed", "cancelled", "missingWorkspace").
  static QString statusName(WorkspaceCommandResultStatus status);

 private:
  std::shared_ptr<CodexAppServerExecutor> sharedExecutor();

  WorkingDirectoryProvider workingDirectoryProvider_;
  ExecutorFactory makeExecutor_;
  // Shared with the running turns, so a turn still under way when the formatter goes keeps it.
  std::shared_ptr<CodexAppServerExecutor> executor_;
};

}  // namespace kestrin
