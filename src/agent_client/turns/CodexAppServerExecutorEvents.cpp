/*
 * Reads one attempt's events in a loop: readEvents calls readStep, which takes an event from
 * nextEvent and hands approvals and tool calls to their answer methods, progress events to
 * noteProgress, and everything else to settle. Read, parse and reply-write failures become results
 * in connectionFailure; a throwing owner handler becomes a result in failedCollaborator; a stop
 * becomes one in cancelAttempt. All of these work on the shared Attempt, whose unanswered request,
 * event state and timeout state decide how an ending is reported. Endings that lose the connection
 * go through dropConnection, which also forgets the steer and interrupt ids sent on it.
 */
#include <functional>
#include <utility>
#include <variant>

#include "agent_client/turns/CodexAppServerExecutorAttempt.h"
#include "agent_client/protocol/CodexAppServerProtocol.h"
#include "agent_client/session/CodexAppServerSessionStoreError.h"
#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "agent_client/turns/CodexAppServerTurnResults.h"

// The executor's reading of one turn: each event the agent sends, the answers it is owed, and how
// the attempt ends.

namespace kestrin {

namespace Results = CodexAppServerTurnResults;
using Event = CodexAppServerInboundEvent;

// How one event left the attempt: ended with a result, or to be read on. After a rejected steer
// of ours the read goes on without looking at cancellation; the next read notices it.
struct CodexAppServerExecutor::ReadStep {
  // Empty means the event was handled and reading goes on.
  std::optional<CodexAppServerTurnAttemptResult> ending;
  // Only settle clears this, for a rejected steer of ours.
  bool checkCancellation = true;
};

// Each pass runs one readStep and checks its outcome in a fixed order: a thrown handler first,
// then an ending, then cancellation. Only then is the line counted as handled, so handledAnyLine
// never counts a line that ended the attempt.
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
    // Checked before step.ending because a throw leaves step default-constructed.
    if (collaboratorFailure) co_return failedCollaborator(*attempt, *collaboratorFailure);
    if (step.ending) co_return std::move(*step.ending);
    // Catches a stop requested while a handler ran or a progress event was handled, before the
    // next read starts.
    if (step.checkCancellation && attempt->token.stop_requested()) co_return cancelAttempt(*attempt);
    attempt->events.markHandled();
  }
}

Task<CodexAppServerExecutor::ReadStep> CodexAppServerExecutor::readStep(std::shared_ptr<Attempt> attempt) {
  // nextEvent has already turned read and parse failures into results, so only owner handlers can
  // throw past this point.
  std::variant<Event, CodexAppServerTurnAttemptResult> next = co_await nextEvent(attempt);
  ReadStep step;
  if (auto* ended = std::get_if<CodexAppServerTurnAttemptResult>(&next)) {
    step.ending = std::move(*ended);
    co_return step;
  }
  // The other alternative returned above, so this get cannot fail.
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
    // The stop token goes to the read, so a stop while waiting for a line comes back as the
    // cancelled status.
    read = co_await attempt->session.transport->nextLine(attempt->token);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A transport error is marked retryable here; whether a second attempt really follows also
  // depends on allowDeadSessionRetry and on whether any line was handled.
  if (!failure.empty()) co_return connectionFailure(*attempt, failure, true);
  if (read.status == CodexAppServerLineRead::Status::cancelled) co_return cancelAttempt(*attempt);
  if (read.status == CodexAppServerLineRead::Status::endOfStream) {
    // After a time-out, a closed stream is reported as the time-out and not as a lost connection.
    if (attempt->timeoutState->didTimeOut()) {
      dropConnection(attempt->session.connectionToken);
      co_return AttemptResult::finished(
          Results::timeoutResult(attempt->events.isWaitingOnApproval(), *attempt->traceBuffer));
    }
    // An unexpected close with no time-out drops the connection and gives a retryable failure.
    dropConnection();
    co_return AttemptResult::connectionFailure(Results::closedBeforeCompleting(), true,
                                               attempt->allowDeadSessionRetry, attempt->events.handledAnyLine());
  }

  std::optional<Event> parsed;
  try {
    parsed = CodexAppServerProtocol::parseInboundLine(read.line);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A line that fails to parse is handled like a broken connection.
  if (!parsed) co_return connectionFailure(*attempt, failure, true);
  // Every parsed event is traced before it is dispatched, including approvals and tool calls.
  trace(*attempt->traceBuffer, CodexAppServerTraceEvent::inbound(*parsed));
  co_return std::move(*parsed);
}

// Returns true when the event only updates progress and the read should go on.
bool CodexAppServerExecutor::noteProgress(Attempt& attempt, const Event& event) {
  if (const auto* started = event.get<Event::TurnStarted>()) {
    // Records thread, turn, transport and connection in the timeout state, which gives a time-out
    // the details of the running turn.
    attempt.timeoutState->setActiveTurn(
        {started->threadID, started->turnID, attempt.session.transport, attempt.session.connectionToken});
    report(CodexAppServerTurnProgress::TurnStarted{started->threadID, started->turnID});
  } else if (const auto* delta = event.get<Event::AgentMessageDelta>()) {
    report(CodexAppServerTurnProgress::AgentMessageDelta{delta->text});
    attempt.events.appendAgentText(delta->text);
  } else if (const auto* tool = event.get<Event::ToolCallCompleted>()) {
    report(attempt.events.toolCallCompleted(*tool));
  } else if (const auto* waiting = event.get<Event::ThreadWaitingOnApproval>()) {
    // This flag later chooses the form of the time-out result through isWaitingOnApproval.
    attempt.events.setWaitingOnApproval(waiting->waiting);
  } else {
    return false;
  }
  return true;
}

Task<CodexAppServerExecutor::ReadStep> CodexAppServerExecutor::answerApproval(std::shared_ptr<Attempt> attempt,
                                                                              CodexAppServerApprovalRequest request) {
  // Stays cancel when no handler is set.
  auto decision = CodexAppServerApprovalDecision::cancel;
  // Recorded before the handler is awaited, so failedCollaborator can send the decline if the
  // handler throws.
  attempt->unanswered = request;
  if (options_.approvalHandler) {
    decision = co_await options_.approvalHandler(request, attempt->token);
  }
  // Cleared before the write, so a failed write is not answered a second time.
  attempt->unanswered.reset();
  std::string failure;
  try {
    // Only accept sends acceptPayload; cancel and every other decision send declinePayload.
    send(CodexAppServerProtocol::approvalResponse(request.requestID, decision == CodexAppServerApprovalDecision::accept
                                                                         ? request.acceptPayload
                                                                         : request.declinePayload),
         *attempt->session.transport, *attempt->traceBuffer);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ReadStep step;
  // Not retryable: the agent already got a request from this turn, and running it again could
  // repeat its effects.
  if (!failure.empty()) step.ending = connectionFailure(*attempt, failure, false);
  co_return step;
}

Task<CodexAppServerExecutor::ReadStep> CodexAppServerExecutor::answerToolCall(
    std::shared_ptr<Attempt> attempt, CodexAppServerDynamicToolCallRequest request) {
  auto& traceBuffer = *attempt->traceBuffer;
  attempt->unanswered = request;
  // The start is traced and reported before the handler runs, and its completion after, whatever
  // the handler's outcome.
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
    // Without a handler, the call is still answered so the agent does not wait for it.
    result = CodexAppServerDynamicToolCallResult::unsupportedTool(request);
  }
  trace(traceBuffer, CodexAppServerTraceEvent::dynamicToolCompleted(request, result.success));
  report(CodexAppServerTurnProgress::ToolCallCompleted{request.displayName(), result.success});
  // Cleared before the write for the same reason as in answerApproval.
  attempt->unanswered.reset();
  std::string failure;
  try {
    send(CodexAppServerProtocol::dynamicToolCallResponse(request.requestID, result), *attempt->session.transport,
         traceBuffer);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ReadStep step;
  // A failed write of the answer ends the attempt without a retry.
  if (!failure.empty()) step.ending = connectionFailure(*attempt, failure, false);
  co_return step;
}

CodexAppServerExecutor::ReadStep CodexAppServerExecutor::settle(Attempt& attempt, const Event& event) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  ReadStep step;
  if (const auto* completed = event.get<Event::TurnCompleted>()) {
    // The turn is over, so the timeout state no longer keeps its details.
    attempt.timeoutState->clearActiveTurn();
    // A completion that arrives after a time-out, for example once the interrupt took effect, is
    // still reported as the time-out.
    if (attempt.timeoutState->didTimeOut())
      step.ending = AttemptResult::finished(
          Results::timeoutResult(attempt.events.isWaitingOnApproval(), *attempt.traceBuffer));
    else
      step.ending = AttemptResult::finished(attempt.events.completionResult(completed->status));
  } else if (const auto* unsupported = event.get<Event::UnsupportedServerRequest>()) {
    // The agent wants a method this client does not serve, so the turn ends at once, with no
    // retry.
    dropConnection();
    step.ending = AttemptResult::finished(Results::unsupportedClientMethod(unsupported->method));
  } else if (const auto* error = event.get<Event::Error>()) {
    std::optional<CodexAppServerSteerRequestTracker::Kind> ours;
    // Only errors that carry a request id are matched; consume takes the id out of the tracker for
    // this connection.
    if (error->requestID) ours = steerRequestTracker_.consume(attempt.session.connectionToken, *error->requestID);
    // A rejected steer does not end the turn; the failure goes to the owner and reading goes on.
    if (ours == CodexAppServerSteerRequestTracker::Kind::steer) {
      report(CodexAppServerTurnProgress::SteerFailed{*error->requestID, error->message});
      step.checkCancellation = false;
    } else if (!ours && error->willRetry) {
      // The agent recovers from this by itself and the turn goes on; its message is passed on so
      // the user sees why nothing seems to happen (and can stop it).
      report(CodexAppServerTurnProgress::AgentRetrying{CodexAppServerProtocol::displaySafeText(error->message)});
    } else if (!ours) {
      // A rejected interrupt of ours (the turn may have ended first) leaves the turn running;
      // any other error ends it.
      dropConnection();
      // A server error is final; it is not retried.
      step.ending = AttemptResult::finished(Results::serverError(error->message));
    }
  }
  return step;
}

CodexAppServerTurnAttemptResult CodexAppServerExecutor::connectionFailure(Attempt& attempt,
                                                                          const std::string& description,
                                                                          bool mayRetry) {
  using AttemptResult = CodexAppServerTurnAttemptResult;
  // A time-out takes priority over whatever failure it caused.
  if (attempt.timeoutState->didTimeOut())
    return AttemptResult::finished(Results::timeoutResult(attempt.events.isWaitingOnApproval(), *attempt.traceBuffer));
  dropConnection();
  // The retry decision is left to the result, which keeps mayRetry, allowDeadSessionRetry and
  // handledAnyLine.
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
          // An approval gets its declinePayload; a tool call gets a failed result carrying the
          // handler's error text.
          if constexpr (std::is_same_v<Request, CodexAppServerApprovalRequest>)
            return CodexAppServerProtocol::approvalResponse(request.requestID, request.declinePayload);
          else
            return CodexAppServerProtocol::dynamicToolCallResponse(
                request.requestID, CodexAppServerDynamicToolCallResult(false, description));
        },
        *attempt.unanswered);
    // Cleared first so this reply is sent only once.
    attempt.unanswered.reset();
    try {
      send(reply, *attempt.session.transport, *attempt.traceBuffer);
    } catch (const std::exception&) {
      // The connection goes next anyway.
    }
  }
  // The connection is always dropped, because the agent's side of the turn is unknown.
  dropConnection();
  // As with a connection failure, a time-out is reported before the handler's own error.
  if (attempt.timeoutState->didTimeOut())
    return CodexAppServerTurnAttemptResult::finished(
        Results::timeoutResult(attempt.events.isWaitingOnApproval(), *attempt.traceBuffer));
  return CodexAppServerTurnAttemptResult::finished(Results::failed(description));
}

CodexAppServerTurnAttemptResult CodexAppServerExecutor::cancelAttempt(Attempt& attempt) {
  // Passes this attempt's connection token and not the current one, and returns a final result
  // with no retry.
  dropConnection(attempt.session.connectionToken);
  return CodexAppServerTurnAttemptResult::finished(Results::cancelled());
}

}  // namespace kestrin
