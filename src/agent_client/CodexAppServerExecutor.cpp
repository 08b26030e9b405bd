/*
 * Runs one prompt as a turn on an agent app server reached through a transport. runTurn takes a
 * gate so turns run one at a time, then makes an attempt and, only when that attempt met a dead
 * session, one more on a fresh connection. Each attempt gets a session from the session store,
 * sends turn/start and reads inbound lines, answering approvals and tool calls through the owner's
 * handlers, until a completion, error, end of stream, cancellation or timeout. A watchdog per
 * attempt marks the timeout, interrupts the active turn and drops the connection after a grace;
 * the steer request tracker, pruned whenever the connection changes, tells errors for our own
 * steer and interrupt requests apart.
 */
#include "agent_client/CodexAppServerExecutor.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent_client/CodexAppServerProtocol.h"
#include "agent_client/CodexAppServerSessionStoreError.h"
#include "agent_client/CodexAppServerStdioTransportError.h"
#include "agent_client/CodexAppServerTurnEventState.h"
#include "agent_client/CodexAppServerTurnResults.h"
#include "support/Sleep.h"
#include "support/Spawn.h"

namespace kestrin {

namespace Results = CodexAppServerTurnResults;
using Event = CodexAppServerInboundEvent;

namespace {

// The answer given when the owner supplied no tool handler: a failed call naming the tool.
CodexAppServerDynamicToolCallResult unsupportedTool(const CodexAppServerDynamicToolCallRequest& request) {
  return {false, "Unsupported dynamic tool: " + request.displayName()};
}

// Only local-image items are touched; a file that cannot be removed, or is already gone, is
// skipped silently through the error code.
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
  // As a local of the attempt coroutine it runs on each co_return and on an exception alike, which
  // ends the watchdog's sleep.
  ~StopOnExit() { source.request_stop(); }
};

// A handler or resolver of the owner failed. Unlike a broken connection, a new child would meet
// the same failure, so it never leads to a second attempt.
class CollaboratorFailure final : public std::runtime_error {
 public:
  explicit CollaboratorFailure(const char* what) : std::runtime_error(what) {}
};

// The owner's function, with whatever it throws turned into a CollaboratorFailure. The session
// store calls some of these too; their failures must reach the attempt recognisably.
template <class R, class... Args>
std::function<R(Args...)> guarded(std::function<R(Args...)> function) {
  // An empty function stays empty, so the checks on options_ elsewhere still see the handler as
  // absent.
  if (!function) return function;
  return [function = std::move(function)](Args... args) -> R {
    try {
      return function(std::forward<Args>(args)...);
    } catch (const CollaboratorFailure&) {
      throw;
    } catch (const std::exception& error) {
      throw CollaboratorFailure(error.what());
    }
  };
}

}  // namespace

// The state of one attempt while it reads the turn's events.
struct CodexAppServerExecutor::Attempt {
  // Shared with this attempt's watchdog, which marks the timeout in it and reads the active turn
  // from it.
  std::shared_ptr<CodexAppServerTimeoutState> timeoutState;
  // The same buffer serves both attempts of a turn, so a result from the second can carry the
  // first's trace.
  std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer;
  CodexAppServerSessionStore::LiveSession session;
  CodexAppServerTurnEventState events;
  // Only the first attempt has it set, which caps a turn at two attempts.
  bool allowDeadSessionRetry = false;
  std::stop_token token;
  // The agent's request we owe an answer while its handler runs; answered for the handler if
  // the attempt fails before the reply is written.
  std::optional<std::variant<CodexAppServerApprovalRequest, CodexAppServerDynamicToolCallRequest>> unanswered;
};

CodexAppServerExecutor::CodexAppServerExecutor(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      sessionStore_(options_.makeTransport, options_.onSessionLifecycleEvent) {
  // The approval and tool handlers are not wrapped: readEvents and answerToolCall deal with what
  // they throw.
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
    // TurnEnded is reported after every run, whatever its result, including failures before any
    // TurnStarted.
    report(CodexAppServerTurnProgress::TurnEnded{});
  } catch (const std::exception&) {
    // The request has its result already; a failing progress handler does not replace it.
  }
  // Images go only after both attempts, since a second attempt sends the same extra input again.
  if (request.removeLocalImageInputsAfterRun) removeLocalImages(request.extraInput);
  co_return result;
}

Task<WorkspaceCommandResult> CodexAppServerExecutor::runDesktopAction(
    std::string prompt, std::string cwd, std::vector<CodexAppServerTurnInputItem> extraInput, std::stop_token token) {
  CodexAppServerTurnRequest request;
  request.prompt = std::move(prompt);
  request.cwd = std::move(cwd);
  // A desktop action always runs read-only and with no timeout override.
  request.sandboxPolicy = "readOnly";
  request.extraInput = std::move(extraInput);
  auto result = co_await runTurn(std::move(request), token);
  co_return result;
}

Task<WorkspaceCommandResult> CodexAppServerExecutor::runAttempts(CodexAppServerTurnRequest request,
                                                                 std::stop_token token) {
  // An override replaces the option; zero or less ends the run before the gate is taken.
  const std::chrono::milliseconds timeout = request.turnTimeoutOverride.value_or(options_.turnTimeout);
  if (timeout <= std::chrono::milliseconds::zero()) co_return Results::timedOutBeforeStart();
  if (token.stop_requested()) co_return Results::cancelled();

  // One request at a time: a request that is still reading keeps the next one off its connection.
  auto gate = co_await turnGate_.lock(token);
  if (!gate) co_return Results::cancelled();

  auto traceBuffer = std::make_shared<CodexAppServerTraceBuffer>(CodexAppServerTraceBuffer::defaultMaxLines);
  // true lets this attempt ask for a retry; the second passes false, so there are never more than
  // two.
  auto first = co_await runTurnAttempt(request, timeout, traceBuffer, true, token);
  if (!first.shouldRetry) co_return first.result;

  // The first attempt met a dead session: once more on a new child and a new thread.
  dropConnection();
  auto second = co_await runTurnAttempt(request, timeout, traceBuffer, false, token);
  co_return second.result;
}

Task<CodexAppServerTurnAttemptResult> CodexAppServerExecutor::runTurnAttempt(
    CodexAppServerTurnRequest request, std::chrono::milliseconds timeout,
    std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer, bool allowDeadSessionRetry, std::stop_token token) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  // Held by a shared pointer because readEvents and the coroutines it awaits each keep a reference
  // to it.
  auto attempt = std::make_shared<Attempt>();
  attempt->timeoutState = std::make_shared<CodexAppServerTimeoutState>();
  attempt->traceBuffer = traceBuffer;
  attempt->allowDeadSessionRetry = allowDeadSessionRetry;
  attempt->token = token;
  auto& timeoutState = *attempt->timeoutState;

  std::stop_source watchdogStop;
  StopOnExit stopWatchdog{watchdogStop};
  // The timeout clock starts here, before session set-up, so a slow child or handshake uses up the
  // turn's time too.
  spawn(watchdog(timeout, attempt->timeoutState, traceBuffer, watchdogStop.get_token()), watchdogStop);

  // Steer and interrupt IDs recorded for an older connection are discarded, since their answers
  // can no longer arrive.
  steerRequestTracker_.keepOnly(sessionStore_.currentConnectionToken());

  // The set-up's failures, sorted out below once we are out of the catch handlers.
  enum class SetUp { ready, cancelled, storeFailure, collaboratorFailure, otherFailure } outcome = SetUp::ready;
  std::string failure;
  std::optional<CodexAppServerSessionStoreError> storeError;
  std::vector<CodexAppServerDynamicToolSpec> tools;
  CodexAppServerMessage overrides = CodexAppServerMessage::object();
  try {
    // Resolver failures end the attempt with no retry: a new child would meet them again.
    if (options_.dynamicToolSpecsResolver) tools = options_.dynamicToolSpecsResolver();
    if (options_.configOverridesResolver) overrides = options_.configOverridesResolver();
  } catch (const std::exception& error) {
    outcome = SetUp::collaboratorFailure;
    failure = error.what();
  }
  if (outcome == SetUp::ready) {
    try {
      // Exceptions are sorted from the most specific: cancellation, a store error, the owner's
      // failure, then anything else.
      attempt->session = co_await sessionStore_.ensureSession(
          request.cwd, std::move(tools), options_.developerInstructionsResolver, std::move(overrides), traceBuffer,
          options_.traceHandler, options_.onTransportReady, token);
    } catch (const CodexAppServerSessionCancelled&) {
      outcome = SetUp::cancelled;
    } catch (const CodexAppServerSessionStoreError& error) {
      outcome = SetUp::storeFailure;
      storeError = error;
    } catch (const CollaboratorFailure& error) {
      outcome = SetUp::collaboratorFailure;
      failure = error.what();
    } catch (const std::exception& error) {
      outcome = SetUp::otherFailure;
      failure = error.what();
    }
  }
  if (outcome != SetUp::ready) {
    // A timeout wins over the failure it caused; with no active turn yet, the watchdog has already
    // invalidated the connection.
    if (timeoutState.didTimeOut()) co_return AttemptResult::finished(Results::timeoutResult(false, *traceBuffer));
    // The half-made connection would otherwise stay current with its child running.
    dropConnection();
    if (outcome == SetUp::cancelled) co_return AttemptResult::finished(Results::cancelled());
    if (outcome == SetUp::storeFailure)
      co_return AttemptResult::finished(Results::sessionStoreFailure(*storeError, *traceBuffer));
    if (outcome == SetUp::collaboratorFailure) co_return AttemptResult::finished(Results::failed(failure));
    // Only an unforeseen set-up failure may retry, with false for lines handled since none were
    // read.
    co_return AttemptResult::connectionFailure(Results::failed(failure), true, allowDeadSessionRetry, false);
  }

  // Kept so later drops invalidate only this connection and leave alone one that has replaced it
  // meanwhile.
  const auto connection = attempt->session.connectionToken;
  // The watchdog fired after set-up succeeded but before any turn was active.
  if (timeoutState.didTimeOut()) {
    dropConnection(connection);
    co_return AttemptResult::finished(Results::timedOut(*traceBuffer));
  }
  if (token.stop_requested()) {
    dropConnection(connection);
    co_return AttemptResult::finished(Results::cancelled());
  }

  try {
    // IDs come from the session store, the same counter the watchdog's interrupts and reserved
    // steers draw on.
    const std::int64_t id = sessionStore_.nextRequestID();
    send(CodexAppServerProtocol::turnStartRequest(id, attempt->session.threadID, request.prompt, request.cwd,
                                                  request.sandboxPolicy, request.extraInput),
         *attempt->session.transport, *traceBuffer);
  } catch (const CollaboratorFailure& error) {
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
    dropConnection();
    // A failing trace handler never leads to a retry; a failed write retries only when the attempt
    // allows it.
    co_return AttemptResult::connectionFailure(Results::failed(failure), true,
                                               allowDeadSessionRetry && outcome == SetUp::otherFailure, false);
  }

  auto result = co_await readEvents(attempt);
  co_return result;
}

// How one event left the attempt: ended with a result, or to be read on. After a rejected steer
// of ours the read goes on without looking at cancellation; the next read notices it.
struct CodexAppServerExecutor::ReadStep {
  std::optional<CodexAppServerTurnAttemptResult> ending;
  bool checkCancellation = true;
};

// Reads one event per round until a step carries an ending; markHandled runs only after a step
// that reads on, which is what handledAnyLine later reports.
Task<CodexAppServerTurnAttemptResult> CodexAppServerExecutor::readEvents(std::shared_ptr<Attempt> attempt) {
  for (;;) {
    ReadStep step;
    std::optional<std::string> collaboratorFailure;
    try {
      step = co_await readStep(attempt);
    } catch (const std::exception& error) {
      // Every failure of the connection itself is already a result; this is one of the owner's
      // handlers (the approval handler, the trace or progress handler).
      collaboratorFailure = error.what();
    }
    // readStep returns connection failures as endings, so anything thrown here is the owner's, and
    // it ends the attempt without retry.
    if (collaboratorFailure) co_return failedCollaborator(*attempt, *collaboratorFailure);
    if (step.ending) co_return std::move(*step.ending);
    // Checked between events as well as by nextLine, so a stop requested while a handler ran ends
    // the attempt before the next read.
    if (step.checkCancellation && attempt->token.stop_requested()) co_return cancelAttempt(*attempt);
    attempt->events.markHandled();
  }
}

// Approval and tool requests are answered, progress events are recorded, and anything else goes to
// settle; a step without an ending means read on.
Task<CodexAppServerExecutor::ReadStep> CodexAppServerExecutor::readStep(std::shared_ptr<Attempt> attempt) {
  std::variant<Event, CodexAppServerTurnAttemptResult> next = co_await nextEvent(attempt);
  ReadStep step;
  if (auto* ended = std::get_if<CodexAppServerTurnAttemptResult>(&next)) {
    step.ending = std::move(*ended);
    co_return step;
  }
  const Event event = std::get<Event>(std::move(next));
  if (const auto* approval = event.get<Event::ApprovalRequest>()) {
    step = co_await answerApproval(attempt, approval->request);
  } else if (const auto* call = event.get<Event::DynamicToolCall>()) {
    step = co_await answerToolCall(attempt, call->request);
  } else if (!noteProgress(*attempt, event)) {
    step = settle(*attempt, event);
  }
  co_return step;
}

Task<std::variant<Event, CodexAppServerTurnAttemptResult>> CodexAppServerExecutor::nextEvent(
    std::shared_ptr<Attempt> attempt) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  CodexAppServerLineRead read;
  std::string failure;
  try {
    read = co_await attempt->session.transport->nextLine(attempt->token);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A transport exception is a connection failure that may retry.
  if (!failure.empty()) co_return connectionFailure(*attempt, failure, true);
  if (read.status == CodexAppServerLineRead::Status::cancelled) co_return cancelAttempt(*attempt);
  // End of stream after a timeout is the watchdog's drop after its grace, reported as a timeout;
  // otherwise the child closed first, and a retry depends on the attempt's allowance and on
  // whether any line was handled.
  if (read.status == CodexAppServerLineRead::Status::endOfStream) {
    if (attempt->timeoutState->didTimeOut()) {
      dropConnection(attempt->session.connectionToken);
      co_return AttemptResult::finished(
          Results::timeoutResult(attempt->events.isWaitingOnApproval(), *attempt->traceBuffer));
    }
    dropConnection();
    co_return AttemptResult::connectionFailure(Results::closedBeforeCompleting(), true,
                                               attempt->allowDeadSessionRetry, attempt->events.handledAnyLine());
  }

  std::optional<Event> parsed;
  try {
    // A line that fails to parse ends the attempt as a connection failure, with the parser's
    // message as the description.
    parsed = CodexAppServerProtocol::parseInboundLine(read.line);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!parsed) co_return connectionFailure(*attempt, failure, true);
  trace(*attempt->traceBuffer, CodexAppServerTraceEvent::inbound(*parsed));
  co_return std::move(*parsed);
}

// True for events that only update state or report progress; false hands the event to settle.
bool CodexAppServerExecutor::noteProgress(Attempt& attempt, const Event& event) {
  if (const auto* started = event.get<Event::TurnStarted>()) {
    // Gives the watchdog the thread, turn, transport and connection token it needs to interrupt
    // this turn.
    attempt.timeoutState->setActiveTurn(
        {started->threadID, started->turnID, attempt.session.transport, attempt.session.connectionToken});
    report(CodexAppServerTurnProgress::TurnStarted{started->threadID, started->turnID});
  } else if (const auto* delta = event.get<Event::AgentMessageDelta>()) {
    report(CodexAppServerTurnProgress::AgentMessageDelta{delta->text});
    attempt.events.appendAgentText(delta->text);
  } else if (const auto* tool = event.get<Event::ToolCallCompleted>()) {
    report(attempt.events.toolCallCompleted(*tool));
  } else if (const auto* waiting = event.get<Event::ThreadWaitingOnApproval>()) {
    // Remembered so a timeout can say whether the thread was waiting on an approval.
    attempt.events.setWaitingOnApproval(waiting->waiting);
  } else {
    return false;
  }
  return true;
}

Task<CodexAppServerExecutor::ReadStep> CodexAppServerExecutor::answerApproval(std::shared_ptr<Attempt> attempt,
                                                                              CodexAppServerApprovalRequest request) {
  // With no approval handler the request is cancelled; any decision other than accept sends the
  // decline payload.
  auto decision = CodexAppServerApprovalDecision::cancel;
  // Set while the handler runs; if it throws, readEvents hands the request to failedCollaborator,
  // which declines it.
  attempt->unanswered = request;
  if (options_.approvalHandler) {
    decision = co_await options_.approvalHandler(request, attempt->token);
  }
  // Cleared before the reply, so a failed write is a connection failure rather than a request
  // still owed.
  attempt->unanswered.reset();
  std::string failure;
  try {
    send(CodexAppServerProtocol::approvalResponse(request.requestID, decision == CodexAppServerApprovalDecision::accept
                                                                         ? request.acceptPayload
                                                                         : request.declinePayload),
         *attempt->session.transport, *attempt->traceBuffer);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ReadStep step;
  // No retry once the agent has asked something: the turn was already under way on that
  // connection.
  if (!failure.empty()) step.ending = connectionFailure(*attempt, failure, false);
  co_return step;
}

Task<CodexAppServerExecutor::ReadStep> CodexAppServerExecutor::answerToolCall(
    std::shared_ptr<Attempt> attempt, CodexAppServerDynamicToolCallRequest request) {
  auto& traceBuffer = *attempt->traceBuffer;
  attempt->unanswered = request;
  // A throw from the trace or progress handler here leaves the request in unanswered, so
  // failedCollaborator answers it as a failed call.
  trace(traceBuffer, CodexAppServerTraceEvent::dynamicToolStarted(request));
  report(CodexAppServerTurnProgress::ToolCallStarted{request.displayName()});
  CodexAppServerDynamicToolCallResult result;
  if (options_.dynamicToolHandler) {
    try {
      result = co_await options_.dynamicToolHandler(request, attempt->token);
    } catch (const std::exception& error) {
      // A tool never throws to the agent: its failure becomes the call's answer.
      result = CodexAppServerDynamicToolCallResult(false, std::string(error.what()));
    }
  } else {
    result = unsupportedTool(request);
  }
  trace(traceBuffer, CodexAppServerTraceEvent::dynamicToolCompleted(request, result.success));
  report(CodexAppServerTurnProgress::ToolCallCompleted{request.displayName(), result.success});
  // Cleared after the last handler call and before the write, as in answerApproval.
  attempt->unanswered.reset();
  std::string failure;
  try {
    send(CodexAppServerProtocol::dynamicToolCallResponse(request.requestID, result), *attempt->session.transport,
         traceBuffer);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ReadStep step;
  if (!failure.empty()) step.ending = connectionFailure(*attempt, failure, false);
  co_return step;
}

CodexAppServerExecutor::ReadStep CodexAppServerExecutor::settle(Attempt& attempt, const Event& event) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  ReadStep step;
  if (const auto* completed = event.get<Event::TurnCompleted>()) {
    // Cleared first so a watchdog that fires later finds no turn to interrupt.
    attempt.timeoutState->clearActiveTurn();
    // A completion that arrives after the timeout still reports the timeout.
    if (attempt.timeoutState->didTimeOut())
      step.ending = AttemptResult::finished(
          Results::timeoutResult(attempt.events.isWaitingOnApproval(), *attempt.traceBuffer));
    else
      step.ending = AttemptResult::finished(attempt.events.completionResult(completed->status));
  } else if (const auto* unsupported = event.get<Event::UnsupportedServerRequest>()) {
    // The agent asked for a client method that is not served here; the connection goes and the
    // attempt ends without retry.
    dropConnection();
    step.ending = AttemptResult::finished(Results::unsupportedClientMethod(unsupported->method));
  } else if (const auto* error = event.get<Event::Error>()) {
    std::optional<CodexAppServerSteerRequestTracker::Kind> ours;
    // consume() removes the ID, so only errors for our own steer or interrupt requests are
    // recognised, and each only once.
    if (error->requestID) ours = steerRequestTracker_.consume(attempt.session.connectionToken, *error->requestID);
    // A rejected steer is reported and the turn reads on; the cancellation check is skipped for
    // this step only.
    if (ours == CodexAppServerSteerRequestTracker::Kind::steer) {
      report(CodexAppServerTurnProgress::SteerFailed{*error->requestID, error->message});
      step.checkCancellation = false;
    } else if (!ours && !error->willRetry) {
      // A rejected interrupt of ours (the turn may have ended first) and an error the agent
      // recovers from by itself leave the turn running; anything else ends it.
      dropConnection();
      step.ending = AttemptResult::finished(Results::serverError(error->message));
    }
  }
  return step;
}

CodexAppServerTurnAttemptResult CodexAppServerExecutor::connectionFailure(Attempt& attempt,
                                                                          const std::string& description,
                                                                          bool mayRetry) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  // A timeout takes precedence; otherwise the current connection is dropped and the result carries
  // mayRetry, the attempt's allowance and whether any line was handled.
  if (attempt.timeoutState->didTimeOut())
    return AttemptResult::finished(Results::timeoutResult(attempt.events.isWaitingOnApproval(), *attempt.traceBuffer));
  dropConnection();
  return AttemptResult::connectionFailure(Results::failed(description), mayRetry, attempt.allowDeadSessionRetry,
                                          attempt.events.handledAnyLine());
}

CodexAppServerTurnAttemptResult CodexAppServerExecutor::failedCollaborator(Attempt& attempt,
                                                                           const std::string& description) {
  if (attempt.unanswered) {
    // The agent is told no rather than left waiting: a refused approval, a failed tool call.
    const CodexAppServerMessage reply = std::visit(
        [&description](const auto& request) {
          using Request = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<Request, CodexAppServerApprovalRequest>)
            return CodexAppServerProtocol::approvalResponse(request.requestID, request.declinePayload);
          else
            return CodexAppServerProtocol::dynamicToolCallResponse(
                request.requestID, CodexAppServerDynamicToolCallResult(false, description));
        },
        *attempt.unanswered);
    attempt.unanswered.reset();
    try {
      send(reply, *attempt.session.transport, *attempt.traceBuffer);
    } catch (const std::exception&) {
      // The connection goes next anyway.
    }
  }
  // Dropped whatever the request state and before the timeout check, unlike in connectionFailure.
  dropConnection();
  if (attempt.timeoutState->didTimeOut())
    return CodexAppServerTurnAttemptResult::finished(
        Results::timeoutResult(attempt.events.isWaitingOnApproval(), *attempt.traceBuffer));
  return CodexAppServerTurnAttemptResult::finished(Results::failed(description));
}

CodexAppServerTurnAttemptResult CodexAppServerExecutor::cancelAttempt(Attempt& attempt) {
  // Drops only if this attempt's connection is still current.
  dropConnection(attempt.session.connectionToken);
  return CodexAppServerTurnAttemptResult::finished(Results::cancelled());
}

Task<void> CodexAppServerExecutor::watchdog(std::chrono::milliseconds timeout,
                                            std::shared_ptr<CodexAppServerTimeoutState> state,
                                            std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer,
                                            std::stop_token token) {
  const WaitStatus slept = co_await sleepFor(clock_, timeout, token);
  // Both the attempt ending, through StopOnExit, and a cancelled sleep stop the watchdog before it
  // acts.
  if (slept == WaitStatus::Cancelled || token.stop_requested()) co_return;

  state->markTimedOut();
  const auto active = state->activeTurn();
  if (!active) {
    // Nothing to interrupt yet: the child or its handshake is what hangs.
    sessionStore_.invalidateCurrentConnectionForTimeout();
    co_return;
  }

  // The issued ID comes with the connection token it belongs to, which keys its tracker entry.
  const auto issued = sessionStore_.issueRequestID();
  try {
    const std::string line =
        CodexAppServerProtocol::encodeLine(CodexAppServerProtocol::turnInterruptRequest(issued.id, active->threadID,
                                                                                        active->turnID));
    // Written straight to the active transport rather than through send(), so the trace line below
    // records only the method and the ID.
    active->transport->send(line);
  } catch (const std::exception&) {
    // A failed write drops the turn's connection at once, with no grace.
    dropConnection(active->connectionToken);
    co_return;
  }
  // Recorded as an interrupt so settle ignores the agent's error if it rejects it.
  steerRequestTracker_.insert(issued.connectionToken, issued.id, CodexAppServerSteerRequestTracker::Kind::interrupt);
  try {
    trace(*traceBuffer, CodexAppServerTraceEvent::outbound("turn/interrupt#" + std::to_string(issued.id)));
  } catch (const std::exception&) {
    // The grace below must still run: it is what ends a turn the agent does not stop.
  }

  // The grace waits on the same token, so an attempt that ends during it prevents the drop below.
  const WaitStatus graced = co_await sleepFor(clock_, options_.timeoutInterruptGrace, token);
  if (graced == WaitStatus::Cancelled || token.stop_requested()) co_return;
  // The agent did not end the turn: drop its connection, which also ends the attempt's read.
  if (state->didTimeOut()) dropConnection(active->connectionToken);
}

std::int64_t CodexAppServerExecutor::reserveSteerRequestID() {
  // Registered before the steer is sent, so an error answering it is recognised even if it comes
  // back at once.
  const auto issued = sessionStore_.issueRequestID();
  steerRequestTracker_.keepOnly(issued.connectionToken);
  steerRequestTracker_.insert(issued.connectionToken, issued.id, CodexAppServerSteerRequestTracker::Kind::steer);
  return issued.id;
}

std::int64_t CodexAppServerExecutor::reserveRequestID() {
  // As for a steer, but recorded as an interrupt, whose rejection settle ignores.
  const auto issued = sessionStore_.issueRequestID();
  steerRequestTracker_.keepOnly(issued.connectionToken);
  steerRequestTracker_.insert(issued.connectionToken, issued.id, CodexAppServerSteerRequestTracker::Kind::interrupt);
  return issued.id;
}

void CodexAppServerExecutor::sendSteerRequest(std::int64_t id, const std::string& threadID,
                                              const std::string& expectedTurnID, const std::string& prompt,
                                              const Transport& transport) {
  // A throwaway buffer: the steer still reaches the trace handler but no attempt's buffer.
  CodexAppServerTraceBuffer traceBuffer(CodexAppServerTraceBuffer::defaultMaxLines);
  try {
    if (!transport) throw CodexAppServerStdioTransportError(CodexAppServerStdioTransportError::Kind::writeFailed,
                                                            "Codex App Server connection is closed.");
    send(CodexAppServerProtocol::turnSteerRequest(id, threadID, expectedTurnID, prompt), *transport, traceBuffer);
  } catch (...) {
    // On any failure the reservation is withdrawn, keyed by the store's current connection token,
    // and the exception goes on to the caller.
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
  // The write comes first, so a message is traced only once it was sent.
  transport.send(CodexAppServerProtocol::encodeLine(message));
  trace(traceBuffer, CodexAppServerTraceEvent::outbound(message));
}

void CodexAppServerExecutor::trace(CodexAppServerTraceBuffer& traceBuffer, const CodexAppServerTraceEvent& event) const {
  // Recorded before the handler is called, so the buffer keeps the event even when the handler
  // throws.
  traceBuffer.record(event);
  if (options_.traceHandler) options_.traceHandler(event);
}

void CodexAppServerExecutor::report(const CodexAppServerTurnProgress& progress) const {
  if (options_.progressHandler) options_.progressHandler(progress);
}

void CodexAppServerExecutor::dropConnection() {
  // Invalidates unconditionally, then keeps only the tracker entries of whatever connection is now
  // current.
  sessionStore_.invalidate();
  steerRequestTracker_.keepOnly(sessionStore_.currentConnectionToken());
}

void CodexAppServerExecutor::dropConnection(CodexAppServerSessionStore::ConnectionToken onlyIfToken) {
  // Invalidates only if onlyIfToken is still current; the tracker is pruned either way.
  sessionStore_.invalidate(onlyIfToken);
  steerRequestTracker_.keepOnly(sessionStore_.currentConnectionToken());
}

}  // namespace kestrin
