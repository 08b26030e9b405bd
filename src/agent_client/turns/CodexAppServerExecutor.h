#pragma once
// Runs agent turns on one app-server connection: sets up the thread, starts the turn, reads the
// agent's events (answering tool calls and approvals through the owner's handlers) under a
// watchdog, and turns every ending into a result. It also lets its owner steer or interrupt the
// running turn and drop the session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "agent_client/protocol/CodexAppServerApprovalDecision.h"
#include "agent_client/protocol/CodexAppServerApprovalRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallRequest.h"
#include "agent_client/protocol/CodexAppServerDynamicToolCallResult.h"
#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_client/protocol/CodexAppServerInboundEvent.h"
#include "agent_client/protocol/CodexAppServerJSONValue.h"
#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/turns/CodexAppServerSteerRequestTracker.h"
#include "agent_client/turns/CodexAppServerTimeoutState.h"
#include "agent_client/transport/CodexAppServerTraceBuffer.h"
#include "agent_client/turns/CodexAppServerTurnAttemptResult.h"
#include "agent_client/turns/CodexAppServerTurnProgress.h"
#include "agent_client/turns/CodexAppServerTurnRequest.h"
#include "agent_client/turns/WorkspaceCommandResult.h"
#include "support/AsyncMutex.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

// Everything runs on the main thread. The executor must outlive every task it gave out.
class CodexAppServerExecutor final {
 public:
  using Transport = CodexAppServerSessionStore::Transport;
  // Tool calls and approvals are awaited inside the turn: no further line is read until they
  // return. The token stops when the turn request is cancelled. A tool handler that throws
  // answers the call with a failed result, and the turn goes on. Any other handler or resolver
  // that throws ends the request as a failure ("Codex App Server failed: " + its text, never
  // retried): an approval it was deciding gets its cancel reply, and the connection is dropped.
  using DynamicToolHandler =
      std::function<Task<CodexAppServerDynamicToolCallResult>(CodexAppServerDynamicToolCallRequest, std::stop_token)>;
  using ApprovalHandler =
      std::function<Task<CodexAppServerApprovalDecision>(CodexAppServerApprovalRequest, std::stop_token)>;
  using ProgressHandler = std::function<void(const CodexAppServerTurnProgress&)>;

  struct Options {
    // Each attempt's time-out unless the request brings its own; the watchdog also counts the
    // start of the child and the handshake.
    std::chrono::milliseconds turnTimeout{300'000};
    // After the time-out's interrupt, how long the agent has to end the turn before the
    // connection is dropped.
    std::chrono::milliseconds timeoutInterruptGrace{5'000};
    Clock* clock = nullptr;  // nullptr: Clock::system()
    CodexAppServerSessionStore::TransportFactory makeTransport;
    // Called at the start of every attempt.
    std::function<std::vector<CodexAppServerDynamicToolSpec>()> dynamicToolSpecsResolver;
    // Called only when a new thread is started.
    CodexAppServerSessionStore::DeveloperInstructionsResolver developerInstructionsResolver;
    // Called at the start of every attempt; an object of config members, or nothing.
    std::function<CodexAppServerMessage()> configOverridesResolver;
    // Nothing: every call is answered with CodexAppServerDynamicToolCallResult::unsupportedTool.
    DynamicToolHandler dynamicToolHandler;
    CodexAppServerSessionStore::TraceHandler traceHandler;
    ProgressHandler progressHandler;
    // At every set-up, for a new connection and for a reused thread.
    CodexAppServerSessionStore::TransportReadyHandler onTransportReady;
    CodexAppServerSessionStore::LifecycleHandler onSessionLifecycleEvent;
    // Nothing: every approval is answered with its cancel reply.
    ApprovalHandler approvalHandler;
  };

  explicit CodexAppServerExecutor(Options options);
  ~CodexAppServerExecutor();
  CodexAppServerExecutor(const CodexAppServerExecutor&) = delete;
  CodexAppServerExecutor& operator=(const CodexAppServerExecutor&) = delete;

  // Never throws: every ending is a result. Requests run one at a time, in call order; stopping
  // token cancels this request (status cancelled, its connection dropped, no retry). Exactly one
  // turnEnded is reported per request, after its last attempt.
  Task<WorkspaceCommandResult> runTurn(CodexAppServerTurnRequest request, std::stop_token token = {});
  // A turn with the read-only sandbox, the executor's time-out, and the images kept.
  Task<WorkspaceCommandResult> runDesktopAction(std::string prompt, std::string cwd,
                                                std::vector<CodexAppServerTurnInputItem> extraInput,
                                                std::stop_token token = {});

  // An id on the current connection for a steer; a rejection of it is reported as steerFailed
  // while a turn runs, and never ends the turn.
  std::int64_t reserveSteerRequestID();
  // An id on the current connection for one of our own requests (an interrupt); an error reply
  // to it is traced and ends nothing.
  std::int64_t reserveRequestID();
  // Write on the transport given to onTransportReady. Throw the transport's or the encoder's
  // error; a steer whose send fails is forgotten.
  void sendSteerRequest(std::int64_t id, const std::string& threadID, const std::string& expectedTurnID,
                        const std::string& prompt, const Transport& transport);
  void sendInterruptRequest(std::int64_t id, const std::string& threadID, const std::string& turnID,
                            const Transport& transport);
  // Drops the current connection; the next turn starts a new child and a new thread.
  void invalidateSession();

  CodexAppServerSessionStore& sessionStore() { return sessionStore_; }
  const CodexAppServerSteerRequestTracker& steerRequestTracker() const { return steerRequestTracker_; }

 private:
  struct Attempt;

  Task<WorkspaceCommandResult> runAttempts(CodexAppServerTurnRequest request, std::stop_token token);
  Task<CodexAppServerTurnAttemptResult> runTurnAttempt(CodexAppServerTurnRequest request,
                                                       std::chrono::milliseconds timeout,
                                                       std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer,
                                                       bool allowDeadSessionRetry, std::stop_token token);
  struct ReadStep;
  // Reads the turn's events until one ends the attempt. Its steps: the next event (or the read's
  // own ending), progress reports, the agent's requests answered, and the events that end a turn.
  Task<CodexAppServerTurnAttemptResult> readEvents(std::shared_ptr<Attempt> attempt);
  Task<ReadStep> readStep(std::shared_ptr<Attempt> attempt);
  Task<std::variant<CodexAppServerInboundEvent, CodexAppServerTurnAttemptResult>> nextEvent(
      std::shared_ptr<Attempt> attempt);
  bool noteProgress(Attempt& attempt, const CodexAppServerInboundEvent& event);
  Task<ReadStep> answerApproval(std::shared_ptr<Attempt> attempt, CodexAppServerApprovalRequest request);
  Task<ReadStep> answerToolCall(std::shared_ptr<Attempt> attempt, CodexAppServerDynamicToolCallRequest request);
  ReadStep settle(Attempt& attempt, const CodexAppServerInboundEvent& event);
  // A read, parse or reply-write failure: a time-out shows as such; otherwise the connection
  // goes, and only a failure before any handled line may be a dead session worth a retry.
  CodexAppServerTurnAttemptResult connectionFailure(Attempt& attempt, const std::string& description,
                                                    bool mayRetry);
  // A handler or resolver of the owner threw: the agent gets a refusal for the request it waits
  // on, the connection goes (the agent's side of the turn is unknown), and no retry follows.
  CodexAppServerTurnAttemptResult failedCollaborator(Attempt& attempt, const std::string& description);
  CodexAppServerTurnAttemptResult cancelAttempt(Attempt& attempt);
  Task<void> watchdog(std::chrono::milliseconds timeout, std::shared_ptr<CodexAppServerTimeoutState> state,
                      std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer, std::stop_token token);

  void send(const CodexAppServerMessage& message, CodexAppServerTransporting& transport,
            CodexAppServerTraceBuffer& traceBuffer);
  void trace(CodexAppServerTraceBuffer& traceBuffer, const CodexAppServerTraceEvent& event) const;
  void report(const CodexAppServerTurnProgress& progress) const;
  // Drops the current connection and forgets the ids sent on it.
  void dropConnection();
  void dropConnection(CodexAppServerSessionStore::ConnectionToken onlyIfToken);

  Options options_;
  Clock& clock_;
  CodexAppServerSessionStore sessionStore_;
  CodexAppServerSteerRequestTracker steerRequestTracker_;
  // Held by a request for its whole life, so two readers never share one connection.
  AsyncMutex turnGate_;
};

}  // namespace kestrin
