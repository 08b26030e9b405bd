#pragma once
// One conversation with the agent: its thread and the turn that runs on it. Runs turns on one
// executor (made on first use), steers and interrupts the live turn, starts a new thread when
// asked, and reports every turn's progress on one stream. Its owner steers, interrupts and drops
// the thread without a thread, turn or request id, or the connection: those stay here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent_client/turns/CodexAppServerExecutor.h"
#include "agent_client/protocol/CodexAppServerTurnInputItem.h"
#include "agent_client/turns/CodexAppServerTurnRequest.h"
#include "agent_client/turns/WorkspaceCommandResult.h"
#include "support/Spawn.h"
#include "support/Task.h"

namespace kestrin {

// Everything runs on the main thread.
class CodexAppServerConversation final {
 public:
  // The executor's options. progressHandler is the conversation's one progress stream: a
  // rejected steer arrives there as SteerFailed with the text that was steered, and one whose text
  // is not known here (it was not sent through steer()) is not reported. onTransportReady, when
  // given, is called besides the conversation's own.
  using Options = CodexAppServerExecutor::Options;

  // What became of a steer or an interrupt.
  enum class Delivery {
    notLive,  // no turn is live on a connection: nothing was sent
    sent,
    failed,  // the write failed; the steer is forgotten
  };

  explicit CodexAppServerConversation(Options options);
  ~CodexAppServerConversation();
  CodexAppServerConversation(const CodexAppServerConversation&) = delete;
  CodexAppServerConversation& operator=(const CodexAppServerConversation&) = delete;

  // A turn on the conversation's thread (a new thread when the folder changed or the thread was
  // dropped). Never throws; see CodexAppServerExecutor::runTurn.
  Task<WorkspaceCommandResult> runTurn(CodexAppServerTurnRequest request, std::stop_token token = {});
  // A turn with the read-only sandbox, the executor's time-out, and the images kept.
  Task<WorkspaceCommandResult> runDesktopAction(std::string prompt, std::string cwd,
                                                std::vector<CodexAppServerTurnInputItem> extraInput,
                                                std::stop_token token = {});

  // Adds text to the live turn. Until the turn ends, a rejection of it by the agent is reported
  // as SteerFailed carrying the text.
  Delivery steer(const std::string& text);
  // Asks the agent to end the live turn; the turn ends when the agent reports it.
  Delivery interrupt();
  // Drops the connection: the next turn starts a new child and a new thread (its instructions
  // read afresh). Makes no executor.
  void startNewThread();

  // A turn has started on a connection and not yet ended.
  bool hasLiveTurn() const;
  // A turn request runs on a connection that has not been dropped through startNewThread().
  bool hasLiveConnection() const;
  // Steers sent in the live turn that the agent may still reject.
  std::size_t outstandingSteerCount() const;

  // The executor, made on the first call.
  CodexAppServerExecutor& executor();
  bool hasExecutor() const { return static_cast<bool>(executor_); }
  // Keeps the executor alive until task has finished, should the conversation go first: a
  // cancelled turn still unwinds through it. Every task that may run a turn is handed over here,
  // also one already cancelled and forgotten by its owner.
  void outliveWith(SpawnHandle task);

 private:
  // What the executor's handlers share with the conversation; it may outlive the conversation
  // together with the executor.
  struct Live {
    CodexAppServerExecutor::ProgressHandler ownerProgress;
    CodexAppServerSessionStore::TransportReadyHandler ownerTransportReady;
    CodexAppServerSessionStore::Transport transport;
    std::optional<CodexAppServerTurnProgress::TurnStarted> turn;
    std::map<std::int64_t, std::string> steers;
    int turnRequests = 0;

    void progress(const CodexAppServerTurnProgress& progress);
    void transportReady(const CodexAppServerSessionStore::Transport& ready);
  };

  // Counts the turn requests under way, also past the conversation, so the connection is
  // forgotten once the last one has ended.
  static Task<WorkspaceCommandResult> countedTurn(std::shared_ptr<CodexAppServerExecutor> executor,
                                                  std::shared_ptr<Live> live, CodexAppServerTurnRequest request,
                                                  std::stop_token token);

  Options options_;
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
  // Shared so a turn still unwinding when the conversation goes away keeps it alive.
  std::shared_ptr<CodexAppServerExecutor> executor_;
  std::vector<SpawnHandle> turnTasks_;
};

}  // namespace kestrin
