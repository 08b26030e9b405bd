#pragma once
// The life of the companion's requests, from the text that starts one to the result that ends it:
// a final transcript or a typed message steers the live agent turn or becomes a routed request;
// the agent's progress reaches the conversation and the run status; Stop and New Chat end it.

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "agent_client/turns/CodexAppServerTurnProgress.h"
#include "agent_client/turns/WorkspaceCommandResult.h"
#include "core/requests/CompanionResponseTaskTracker.h"
#include "core/requests/CompanionVoiceState.h"
#include "core/analytics/KestrinAnalyticsEvent.h"
#include "core/requests/KestrinCommandAction.h"
#include "support/Lifetime.h"
#include "support/Spawn.h"
#include "support/Task.h"

namespace kestrin {

class CodexAppServerConversation;
class CompanionApprovalBroker;
class CompanionRequestRunners;
class CompanionRunStatusPresenter;
class ConversationLog;
class SpeechOutputing;

// Everything runs on the main thread.
class CompanionRequestLifecycle {
 public:
  // What a request runs: given a stop token, one result; never throws.
  using Runner = std::function<Task<WorkspaceCommandResult>(std::stop_token)>;

  // The coordinator's concerns the requests drive; all outlive this.
  struct Parts {
    CodexAppServerConversation& agent;
    CompanionRequestRunners& runners;
    CompanionRunStatusPresenter& runStatus;
    CompanionApprovalBroker& approvals;
    ConversationLog& conversation;
    SpeechOutputing* speech = nullptr;  // none: Stop has no voice to silence
  };

  // What the requests report to the coordinator, which keeps and announces it.
  struct Hooks {
    std::function<void(CompanionVoiceState)> voiceState;
    std::function<void(const std::optional<QString>&)> resultSummary;
    std::function<void(const QString& role, const QString& text)> history;
    std::function<void(const KestrinAnalyticsEvent&)> capture;
    std::function<void(const QString&)> debugLine;
    // A request started or ended, or a pending approval went away.
    std::function<void()> activityChanged;
  };

  CompanionRequestLifecycle(Parts parts, Hooks hooks);
  ~CompanionRequestLifecycle();
  CompanionRequestLifecycle(const CompanionRequestLifecycle&) = delete;
  CompanionRequestLifecycle& operator=(const CompanionRequestLifecycle&) = delete;

  // --- the texts that start or steer a request, and the island's buttons
  // Steers while a turn is live and connected; else a new request. appendUserEntry: the text
  // still has to be shown as a user entry and written to the history.
  void handleFinalTranscriptLocally(const QString& text, bool appendUserEntry);
  void submitTypedMessage(const QString& text);
  void resubmitEditedUserEntry(const QString& text);
  // Stop: silences the voice, then interrupts the live turn or drops the agent's thread.
  void stopCurrentRun();
  // New Chat: ends the request, empties the conversation; the next request starts a new thread.
  void startNewChatSession();

  // --- requests
  // Cancels the previous request and any pending approval, shows "Thinking…", runs the runner
  // and ends the run with its result. Returns the request's identifier.
  QUuid startResponseTask(Runner runner);
  // Progress of the running agent turn. Applied in order on a later turn of the event loop, on
  // the same queue that ends requests, so a request's end never overtakes its own progress.
  void handleProgress(CodexAppServerTurnProgress progress);
  // The coordinator stops: the request is cancelled and its turn forgotten, without a result.
  void stop();

  // --- state
  bool isRequestRunning() const { return currentResponseTask_.valid(); }
  // The request or the agent's turn is still under way.
  bool isRunInProgress() const { return currentResponseTask_.valid() || activeTurn_; }
  bool hasActiveTurn() const { return activeTurn_; }
  std::optional<QUuid> currentTurnToken() const { return responseTaskTracker_.currentTaskID(); }
  const std::optional<QString>& lastTranscript() const { return lastTranscript_; }
  void setLastTranscript(const QString& text) { lastTranscript_ = text; }
  const QString& streamText() const { return streamText_; }
  void clearStreamText() { streamText_.clear(); }

 private:
  void steer(const QString& text, bool appendUserEntry);
  void routeFinalTranscriptAsNewTurn(const QString& text, bool appendUserEntry);
  void startRoutedRequest(const KestrinCommandAction& action);
  QUuid startRequest(Runner runner, bool showsThinking);
  Task<void> responseTask(QUuid id, Runner runner, bool showsThinking, std::stop_token token);
  void applyProgress(const CodexAppServerTurnProgress& progress);
  void beginRun();
  void finishRun(const WorkspaceCommandResult& result);
  void finishResponseTaskIfCurrent(const QUuid& id);
  // Stop by dropping the thread: the request ends at once with "Stopped.".
  void stopByStartingNewThread();
  void cancelPendingApprovalForStop();
  void forgetTurn();

  Parts parts_;
  Hooks hooks_;
  CompanionResponseTaskTracker responseTaskTracker_;
  SpawnHandle currentResponseTask_;
  // The agent reported the request's turn as started and not yet as ended.
  bool activeTurn_ = false;
  std::optional<QString> lastTranscript_;
  QString streamText_;
  // False once this is gone: posted work and unwinding tasks touch nothing of it then.
  Lifetime alive_;
};

}  // namespace kestrin
