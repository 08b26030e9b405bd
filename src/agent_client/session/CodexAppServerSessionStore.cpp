#include "agent_client/session/CodexAppServerSessionStore.h"

#include <utility>

#include "agent_client/protocol/CodexAppServerProtocol.h"

namespace kestrin {

namespace {

// Passes the caller's stop on to the launch.
struct StopLaunch {
  std::stop_source launch;
  void operator()() noexcept { launch.request_stop(); }
};

}  // namespace

CodexAppServerSessionStore::CodexAppServerSessionStore(TransportFactory makeTransport,
                                                       LifecycleHandler onLifecycleEvent)
    : makeTransport_(std::move(makeTransport)), onLifecycleEvent_(std::move(onLifecycleEvent)) {}

// Leaving the store terminates nothing: a transport let go of only closes its child's input.
CodexAppServerSessionStore::~CodexAppServerSessionStore() = default;

Task<CodexAppServerSessionStore::LiveSession> CodexAppServerSessionStore::ensureSession(
    std::string cwd, std::vector<CodexAppServerDynamicToolSpec> dynamicTools,
    DeveloperInstructionsResolver developerInstructionsResolver, CodexAppServerMessage configOverrides,
    std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer, TraceHandler recordTrace,
    TransportReadyHandler onTransportReady, std::stop_token token) {
  // Two set-ups running side by side would each start a child and both claim the connection,
  // leaving one child unowned; the second waits and then usually reuses the first one's thread.
  std::optional<AsyncMutex::Guard> guard = co_await setUpMutex_.lock(token);
  if (!guard) throw CodexAppServerSessionCancelled();
  LiveSession session = co_await setUp(std::move(cwd), std::move(dynamicTools), std::move(developerInstructionsResolver),
                                       std::move(configOverrides), std::move(traceBuffer), std::move(recordTrace),
                                       std::move(onTransportReady), std::move(token));
  co_return session;
}

Task<CodexAppServerSessionStore::LiveSession> CodexAppServerSessionStore::setUp(
    std::string cwd, std::vector<CodexAppServerDynamicToolSpec> dynamicTools,
    DeveloperInstructionsResolver developerInstructionsResolver, CodexAppServerMessage configOverrides,
    std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer, TraceHandler recordTrace,
    TransportReadyHandler onTransportReady, std::stop_token token) {
  if (liveSession_ && liveSession_->cwd == cwd) {
    LiveSession reused = *liveSession_;
    if (onTransportReady) onTransportReady(reused.transport);
    report(CodexAppServerSessionLifecycleEvent::reused);
    co_return reused;
  }

  // The instructions are read before the old connection is touched.
  std::optional<std::string> developerInstructions;
  if (developerInstructionsResolver) developerInstructions = developerInstructionsResolver(cwd);

  if (currentTransport_) {
    currentTransport_->terminate();
    report(CodexAppServerSessionLifecycleEvent::reset);
  }
  currentTransport_.reset();
  liveSession_.reset();
  ++currentConnectionToken_;
  nextID_ = 1;

  const ConnectionToken connectionToken = currentConnectionToken_;
  Transport transport;
  std::optional<std::string> startFailure;
  bool launchCancelled = false;
  std::stop_source launch;
  std::optional<std::stop_callback<StopLaunch>> forward;
  forward.emplace(token, StopLaunch{launch});
  launchStop_ = launch;
  // A named token, not a temporary in the awaited call: GCC 12 destroys such a temporary twice.
  const std::stop_token launchToken = launch.get_token();
  try {
    transport = co_await makeTransport_(launchToken);
  } catch (const CodexAppServerSessionCancelled&) {
    launchCancelled = true;
  } catch (const std::exception& error) {
    startFailure = error.what();
  }
  launchStop_.reset();
  forward.reset();
  if (connectionToken != currentConnectionToken_) {
    // Dropped while it started: the child it may still have given belongs to nobody.
    if (transport) transport->terminate();
    throw CodexAppServerSessionStoreError::sessionInvalidated();
  }
  if (launchCancelled) throw CodexAppServerSessionCancelled();
  if (startFailure) throw CodexAppServerSessionStoreError::transportStartFailed(*startFailure);
  if (!transport) throw CodexAppServerSessionCancelled();

  currentTransport_ = transport;
  if (onTransportReady) onTransportReady(transport);

  const std::int64_t initializeID = nextRequestID();
  send(CodexAppServerProtocol::initializeRequest(initializeID), *transport, traceBuffer.get(), recordTrace);

  ensureConnectionIsCurrent(connectionToken);
  for (;;) {
    CodexAppServerLineRead read = co_await transport->nextLine(token);
    if (read.status == CodexAppServerLineRead::Status::cancelled) throw CodexAppServerSessionCancelled();
    // A drop ends a pending read with end of stream; that is the drop, not the agent closing.
    ensureConnectionIsCurrent(connectionToken);
    if (!read.isLine()) throw CodexAppServerSessionStoreError::closedBeforeThreadStart();

    const CodexAppServerInboundEvent event = CodexAppServerProtocol::parseInboundLine(read.line);
    const auto traceEvent = CodexAppServerTraceEvent::inbound(event);
    if (traceBuffer) traceBuffer->record(traceEvent);
    if (recordTrace) recordTrace(traceEvent);

    if (const auto* response = event.get<CodexAppServerInboundEvent::Response>()) {
      if (response->requestID != initializeID) continue;
      send(CodexAppServerProtocol::initializedNotification(), *transport, traceBuffer.get(), recordTrace);
      ensureConnectionIsCurrent(connectionToken);
      const std::int64_t threadStartID = nextRequestID();
      send(CodexAppServerProtocol::threadStartRequest(threadStartID, cwd, dynamicTools, developerInstructions,
                                                      configOverrides),
           *transport, traceBuffer.get(), recordTrace);
      ensureConnectionIsCurrent(connectionToken);
    } else if (const auto* started = event.get<CodexAppServerInboundEvent::ThreadStarted>()) {
      // The first thread the agent reports ends the handshake, whatever request it answers.
      liveSession_ = LiveSession{transport, started->threadID, cwd, connectionToken};
      report(CodexAppServerSessionLifecycleEvent::started);
      co_return *liveSession_;
    } else if (const auto* unsupported = event.get<CodexAppServerInboundEvent::UnsupportedServerRequest>()) {
      throw CodexAppServerSessionStoreError::unsupportedClientMethod(unsupported->method);
    } else if (const auto* error = event.get<CodexAppServerInboundEvent::Error>()) {
      throw CodexAppServerSessionStoreError::serverError(error->message);
    }
    // Anything else (approvals, tool calls, notifications) is neither answered nor passed on.
  }
}

void CodexAppServerSessionStore::send(const CodexAppServerMessage& message, CodexAppServerTransporting& transport,
                                      CodexAppServerTraceBuffer* traceBuffer, const TraceHandler& recordTrace) {
  transport.send(CodexAppServerProtocol::encodeLine(message));
  // Only what was actually written is traced.
  const auto traceEvent = CodexAppServerTraceEvent::outbound(message);
  if (traceBuffer) traceBuffer->record(traceEvent);
  if (recordTrace) recordTrace(traceEvent);
}

void CodexAppServerSessionStore::ensureConnectionIsCurrent(ConnectionToken token) const {
  if (token != currentConnectionToken_) throw CodexAppServerSessionStoreError::sessionInvalidated();
}

std::int64_t CodexAppServerSessionStore::nextRequestID() { return nextID_++; }

CodexAppServerSessionStore::IssuedRequestID CodexAppServerSessionStore::issueRequestID() {
  const ConnectionToken token = currentConnectionToken_;
  return {nextRequestID(), token};
}

void CodexAppServerSessionStore::invalidate() { invalidate(currentConnectionToken_); }

void CodexAppServerSessionStore::invalidate(ConnectionToken onlyIfToken) {
  if (onlyIfToken != currentConnectionToken_) return;
  dropConnection();
}

void CodexAppServerSessionStore::invalidateCurrentConnectionForTimeout() {
  if (currentTransport_ || launchStop_) dropConnection();
}

void CodexAppServerSessionStore::dropConnection() {
  const bool hadConnection = currentTransport_ || liveSession_;
  // Kept alive across terminate(): a handler it triggers may drop the store's reference.
  const Transport transport = std::exchange(currentTransport_, nullptr);
  liveSession_.reset();
  ++currentConnectionToken_;
  nextID_ = 1;
  if (launchStop_) std::exchange(launchStop_, std::nullopt)->request_stop();
  if (transport) transport->terminate();
  if (hadConnection) report(CodexAppServerSessionLifecycleEvent::reset);
}

void CodexAppServerSessionStore::report(CodexAppServerSessionLifecycleEvent event) const {
  if (onLifecycleEvent_) onLifecycleEvent_(event);
}

}  // namespace kestrin
