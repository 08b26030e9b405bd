/*
 * Runs agent turns over a session store's connection. runTurn serialises requests through a gate
 * and runs up to two attempts, the second on a fresh child when the first reports a dead session.
 * It then reports TurnEnded and removes temporary images. Each attempt starts a watchdog that
 * marks a time-out, interrupts the active turn and, after a grace period, drops its connection.
 * The owner's callbacks are wrapped at construction so their exceptions arrive as
 * CodexAppServerCollaboratorFailure. A tracker records issued steer and interrupt ids per
 * connection token and is trimmed to the current connection whenever a connection is dropped.
 */
#include "agent_client/turns/CodexAppServerExecutor.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent_client/turns/CodexAppServerExecutorAttempt.h"
#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/session/CodexAppServerSessionStoreError.h"
#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "agent_client/turns/CodexAppServerTurnEventState.h"
#include "agent_client/turns/CodexAppServerTurnResults.h"
#include "support/Sleep.h"
#include "support/Spawn.h"

namespace kestrin {

namespace Results = CodexAppServerTurnResults;
using Event = CodexAppServerInboundEvent;

namespace {

// Only local-image items are deleted, and the error_code overload of remove means a missing or
// locked file is skipped without throwing.
void removeLocalImages(const std::vector<CodexAppServerTurnInputItem>& items) {
  for (const auto& item : items) {
    if (item.kind != CodexAppServerTurnInputItem::Kind::localImage) continue;
    std::error_code ignored;
    std::filesystem::remove(item.path, ignored);
  }
}

// Stops the watchdog on every way out of an attempt, so it never acts after the attempt ended.
struct StopOnExit {
  std::stop_source& source;
  ~StopOnExit() { source.request_stop(); }
};

// The owner's function, with whatever it throws turned into a CodexAppServerCollaboratorFailure.
// The session store calls some of these too; their failures must reach the attempt recognisably.
template <class R, class... Args>
std::function<R(Args...)> guarded(std::function<R(Args...)> function) {
  // An empty function stays empty, so the callers' null checks still skip it.
  if (!function) return function;
  return [function = std::move(function)](Args... args) -> R {
    try {
      return function(std::forward<Args>(args)...);
    } catch (const CodexAppServerCollaboratorFailure&) {
      throw;
    } catch (const std::exception& error) {
      // Only std::exception is caught; anything else thrown passes through as it is.
      throw CodexAppServerCollaboratorFailure(error.what());
    }
  };
}

}  // namespace

CodexAppServerExecutor::CodexAppServerExecutor(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      sessionStore_(options_.makeTransport, options_.onSessionLifecycleEvent) {
  // These six callbacks are wrapped; makeTransport and onSessionLifecycleEvent were handed to the
  // session store above unwrapped.
  options_.dynamicToolSpecsResolver = guarded(std::move(options_.dynamicToolSpecsResolver));
  options_.developerInstructionsResolver = guarded(std::move(options_.developerInstructionsResolver));
  options_.configOverridesResolver = guarded(std::move(options_.configOverridesResolver));
  options_.traceHandler = guarded(std::move(options_.traceHandler));
  options_.progressHandler = guarded(std::move(options_.progressHandler));
  options_.onTransportReady = guarded(std::move(options_.onTransportReady));
}

CodexAppServerExecutor::~CodexAppServerExecutor() = default;

Task<WorkspaceCommandResult> CodexAppServerExecutor::runTurn(CodexAppServerTurnRequest request,
                                                             std::stop_token token) {
  WorkspaceCommandResult result;
  try {
    result = co_await runAttempts(request, token);
  } catch (const std::exception& error) {
    // Every known failure is already a result; this keeps an unforeseen one from escaping.
    result = Results::failed(error.what());
  }
  try {
    // TurnEnded is reported on every path, whether the turn was cancelled, failed or timed out, so
    // the conversation's Live always drops its turn and steers.
    report(CodexAppServerTurnProgress::TurnEnded{});
  } catch (const std::exception&) {
    // The request has its result already; a failing progress handler does not replace it.
  }
  // Images are removed only after both attempts, so a second attempt can still send them.
  if (request.removeLocalImageInputsAfterRun) removeLocalImages(request.extraInput);
  co_return result;
}

Task<WorkspaceCommandResult> CodexAppServerExecutor::runDesktopAction(
    std::string prompt, std::string cwd, std::vector<CodexAppServerTurnInputItem> extraInput, std::stop_token token) {
  auto result = co_await runTurn(
      CodexAppServerTurnRequest::desktopAction(std::move(prompt), std::move(cwd), std::move(extraInput)), token);
  co_return result;
}

Task<WorkspaceCommandResult> CodexAppServerExecutor::runAttempts(CodexAppServerTurnRequest request,
                                                                 std::stop_token token) {
  // A per-request override wins; an override of 0 ms, for example, returns timedOutBeforeStart
  // before waiting on the gate.
  const std::chrono::milliseconds timeout = request.turnTimeoutOverride.value_or(options_.turnTimeout);
  if (timeout <= std::chrono::milliseconds::zero()) co_return Results::timedOutBeforeStart();
  if (token.stop_requested()) co_return Results::cancelled();

  // One request at a time: a request that is still reading keeps the next one off its connection.
  auto gate = co_await turnGate_.lock(token);
  if (!gate) co_return Results::cancelled();

  // One trace buffer spans both attempts, so the summary of a failed retry also shows the first
  // attempt's lines.
  auto traceBuffer = std::make_shared<CodexAppServerTraceBuffer>(CodexAppServerTraceBuffer::defaultMaxLines);
  auto first = co_await runTurnAttempt(request, timeout, traceBuffer, true, token);
  if (!first.shouldRetry) co_return first.result;

  // The first attempt met a dead session: once more on a new child and a new thread.
  dropConnection();
  // The second attempt passes false, so it can never lead to a third.
  auto second = co_await runTurnAttempt(request, timeout, traceBuffer, false, token);
  co_return second.result;
}

Task<CodexAppServerTurnAttemptResult> CodexAppServerExecutor::runTurnAttempt(
    CodexAppServerTurnRequest request, std::chrono::milliseconds timeout,
    std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer, bool allowDeadSessionRetry, std::stop_token token) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  auto attempt = std::make_shared<Attempt>();
  // The timeout state is shared: the watchdog holds its own pointer, and readEvents reads it
  // through the attempt.
  attempt->timeoutState = std::make_shared<CodexAppServerTimeoutState>();
  attempt->traceBuffer = traceBuffer;
  attempt->allowDeadSessionRetry = allowDeadSessionRetry;
  attempt->token = token;
  auto& timeoutState = *attempt->timeoutState;

  std::stop_source watchdogStop;
  // Declared after watchdogStop, so it is destroyed first and requests the stop while the source
  // still exists, on every co_return.
  StopOnExit stopWatchdog{watchdogStop};
  spawn(watchdog(timeout, attempt->timeoutState, traceBuffer, watchdogStop.get_token()), watchdogStop);

  // Tracked steer and interrupt ids from a connection that is no longer current are dropped before
  // this attempt begins.
  steerRequestTracker_.keepOnly(sessionStore_.currentConnectionToken());

  // The set-up's failures, sorted out below once we are out of the catch handlers.
  enum class SetUp { ready, cancelled, storeFailure, collaboratorFailure, otherFailure } outcome = SetUp::ready;
  std::string failure;
  std::optional<CodexAppServerSessionStoreError> storeError;
  std::vector<CodexAppServerDynamicToolSpec> tools;
  // Overrides default to an empty JSON object when no resolver is set.
  CodexAppServerMessage overrides = CodexAppServerMessage::object();
  try {
    if (options_.dynamicToolSpecsResolver) tools = options_.dynamicToolSpecsResolver();
    if (options_.configOverridesResolver) overrides = options_.configOverridesResolver();
  } catch (const std::exception& error) {
    outcome = SetUp::collaboratorFailure;
    failure = error.what();
  }
  if (outcome == SetUp::ready) {
    try {
      attempt->session = co_await sessionStore_.ensureSession(
          request.cwd, std::move(tools), options_.developerInstructionsResolver, std::move(overrides), traceBuffer,
          options_.traceHandler, options_.onTransportReady, token);
    } catch (const CodexAppServerSessionCancelled&) {
      outcome = SetUp::cancelled;
    } catch (const CodexAppServerSessionStoreError& error) {
      outcome = SetUp::storeFailure;
      storeError = error;
    } catch (const CodexAppServerCollaboratorFailure& error) {
      outcome = SetUp::collaboratorFailure;
      failure = error.what();
    } catch (const std::exception& error) {
      outcome = SetUp::otherFailure;
      failure = error.what();
    }
  }
  if (outcome != SetUp::ready) {
    // A time-out takes precedence over every set-up failure and returns before any drop here.
    if (timeoutState.didTimeOut()) co_return AttemptResult::finished(Results::timeoutResult(false, *traceBuffer));
    // The half-made connection would otherwise stay current with its child running.
    dropConnection();
    if (outcome == SetUp::cancelled) co_return AttemptResult::finished(Results::cancelled());
    if (outcome == SetUp::storeFailure)
      co_return AttemptResult::finished(Results::sessionStoreFailure(*storeError, *traceBuffer));
    if (outcome == SetUp::collaboratorFailure) co_return AttemptResult::finished(Results::failed(failure));
    // Only an unclassified failure becomes a connectionFailure carrying allowDeadSessionRetry;
    // cancellations, store failures and collaborator failures finish the request.
    co_return AttemptResult::connectionFailure(Results::failed(failure), true, allowDeadSessionRetry, false);
  }

  const auto connection = attempt->session.connectionToken;
  if (timeoutState.didTimeOut()) {
    // The token-taking drop invalidates only this attempt's connection, leaving alone any
    // connection that has already replaced it.
    dropConnection(connection);
    co_return AttemptResult::finished(Results::timedOut(*traceBuffer));
  }
  if (token.stop_requested()) {
    dropConnection(connection);
    co_return AttemptResult::finished(Results::cancelled());
  }

  try {
    const std::int64_t id = sessionStore_.nextRequestID();
    send(CodexAppServerProtocol::turnStartRequest(id, attempt->session.threadID, request.prompt, request.cwd,
                                                  request.sandboxPolicy, request.extraInput),
         *attempt->session.transport, *traceBuffer);
  } catch (const CodexAppServerCollaboratorFailure& error) {
    // The turn/start went out before the trace handler failed: another attempt would repeat it.
    failure = error.what();
    outcome = SetUp::collaboratorFailure;
  } catch (const std::exception& error) {
    failure = error.what();
    outcome = SetUp::otherFailure;
  }
  if (outcome != SetUp::ready) {
    if (timeoutState.didTimeOut()) {
      dropConnection(connection);
      co_return AttemptResult::finished(Results::timedOut(*traceBuffer));
    }
    // Only an otherFailure keeps allowDeadSessionRetry; a collaborator failure here always ends
    // the request.
    dropConnection();
    co_return AttemptResult::connectionFailure(Results::failed(failure), true,
                                               allowDeadSessionRetry && outcome == SetUp::otherFailure, false);
  }

  // From here readEvents decides the result, including the time-out the watchdog marks on the
  // shared state.
  auto result = co_await readEvents(attempt);
  co_return result;
}

Task<void> CodexAppServerExecutor::watchdog(std::chrono::milliseconds timeout,
                                            std::shared_ptr<CodexAppServerTimeoutState> state,
                                            std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer,
                                            std::stop_token token) {
  // A stop during the sleep, which StopOnExit sends whenever the attempt returns, makes the
  // watchdog do nothing.
  const WaitStatus slept = co_await sleepFor(clock_, timeout, token);
  if (slept == WaitStatus::Cancelled || token.stop_requested()) co_return;

  // Marked before acting, so every later didTimeOut check in the attempt reports a time-out.
  state->markTimedOut();
  const auto active = state->activeTurn();
  if (!active) {
    // Nothing to interrupt yet: the child or its handshake is what hangs.
    sessionStore_.invalidateCurrentConnectionForTimeout();
    co_return;
  }

  // The id comes with its connection token, so the tracker entry below is filed under the
  // connection it was sent on.
  const auto issued = sessionStore_.issueRequestID();
  try {
    const std::string line =
        CodexAppServerProtocol::encodeLine(CodexAppServerProtocol::turnInterruptRequest(issued.id, active->threadID,
                                                                                        active->turnID));
    active->transport->send(line);
  } catch (const std::exception&) {
    // A failed write drops the turn's connection at once instead of waiting out the grace.
    dropConnection(active->connectionToken);
    co_return;
  }
  // The id is tracked only after the write succeeded, so a failed interrupt leaves no entry.
  steerRequestTracker_.insert(issued.connectionToken, issued.id, CodexAppServerSteerRequestTracker::Kind::interrupt);
  try {
    trace(*traceBuffer, CodexAppServerTraceEvent::outbound("turn/interrupt#" + std::to_string(issued.id)));
  } catch (const std::exception&) {
    // The grace below must still run: it is what ends a turn the agent does not stop.
  }

  // For example, with a 3 s time-out and a grace G, the connection is dropped at 3 s plus G unless
  // the attempt ends first and stops the watchdog.
  const WaitStatus graced = co_await sleepFor(clock_, options_.timeoutInterruptGrace, token);
  if (graced == WaitStatus::Cancelled || token.stop_requested()) co_return;
  // The agent did not end the turn: drop its connection, which also ends the attempt's read.
  if (state->didTimeOut()) dropConnection(active->connectionToken);
}

std::int64_t CodexAppServerExecutor::reserveSteerRequestID() {
  const auto issued = sessionStore_.issueRequestID();
  // Trims the tracker to the connection that owns the new id, then records the id as a steer.
  steerRequestTracker_.keepOnly(issued.connectionToken);
  steerRequestTracker_.insert(issued.connectionToken, issued.id, CodexAppServerSteerRequestTracker::Kind::steer);
  return issued.id;
}

std::int64_t CodexAppServerExecutor::reserveRequestID() {
  const auto issued = sessionStore_.issueRequestID();
  steerRequestTracker_.keepOnly(issued.connectionToken);
  // Same as reserveSteerRequestID, but the id is filed as an interrupt.
  steerRequestTracker_.insert(issued.connectionToken, issued.id, CodexAppServerSteerRequestTracker::Kind::interrupt);
  return issued.id;
}

void CodexAppServerExecutor::sendSteerRequest(std::int64_t id, const std::string& threadID,
                                              const std::string& expectedTurnID, const std::string& prompt,
                                              const Transport& transport) {
  // A local buffer: steer lines reach the trace handler but no turn's failure summary.
  CodexAppServerTraceBuffer traceBuffer(CodexAppServerTraceBuffer::defaultMaxLines);
  try {
    // A null transport, for example after startNewThread, fails as writeFailed just like a closed
    // pipe.
    if (!transport) throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed,
                                                            "Codex App Server connection is closed.");
    send(CodexAppServerProtocol::turnSteerRequest(id, threadID, expectedTurnID, prompt), *transport, traceBuffer);
  } catch (...) {
    // On any failure the reserved id leaves the current connection's entries, and the exception is
    // rethrown to the caller.
    steerRequestTracker_.remove(sessionStore_.currentConnectionToken(), id);
    throw;
  }
}

void CodexAppServerExecutor::sendInterruptRequest(std::int64_t id, const std::string& threadID,
                                                  const std::string& turnID, const Transport& transport) {
  CodexAppServerTraceBuffer traceBuffer(CodexAppServerTraceBuffer::defaultMaxLines);
  try {
    if (!transport) throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed,
                                                            "Codex App Server connection is closed.");
    send(CodexAppServerProtocol::turnInterruptRequest(id, threadID, turnID), *transport, traceBuffer);
  } catch (...) {
    steerRequestTracker_.remove(sessionStore_.currentConnectionToken(), id);
    throw;
  }
}

void CodexAppServerExecutor::invalidateSession() { dropConnection(); }

void CodexAppServerExecutor::send(const CodexAppServerMessage& message, CodexAppServerTransporting& transport,
                                  CodexAppServerTraceBuffer& traceBuffer) {
  // The line is written before it is traced, so the trace lists only messages whose write did not
  // throw.
  transport.send(CodexAppServerProtocol::encodeLine(message));
  trace(traceBuffer, CodexAppServerTraceEvent::outbound(message));
}

void CodexAppServerExecutor::trace(CodexAppServerTraceBuffer& traceBuffer, const CodexAppServerTraceEvent& event) const {
  traceBuffer.record(event);
  if (options_.traceHandler) options_.traceHandler(event);
}

void CodexAppServerExecutor::report(const CodexAppServerTurnProgress& progress) const {
  if (options_.progressHandler) options_.progressHandler(progress);
}

void CodexAppServerExecutor::dropConnection() {
  sessionStore_.invalidate();
  // After the store is invalidated, the tracker keeps only entries of whatever connection is now
  // current.
  steerRequestTracker_.keepOnly(sessionStore_.currentConnectionToken());
}

void CodexAppServerExecutor::dropConnection(CodexAppServerSessionStore::ConnectionToken onlyIfToken) {
  // Even when the token no longer matches and nothing is invalidated, the tracker is still trimmed
  // to the current connection.
  sessionStore_.invalidate(onlyIfToken);
  steerRequestTracker_.keepOnly(sessionStore_.currentConnectionToken());
}

}  // namespace kestrin
