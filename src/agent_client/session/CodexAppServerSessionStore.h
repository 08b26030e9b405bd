#pragma once
// Owns the connection to the agent child and the one live agent thread: starts the child through
// a transport factory, runs the handshake, reuses the thread while the working folder stays the
// same, hands out the connection's request ids and drops the connection when asked to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent_client/protocol/CodexAppServerDynamicToolSpec.h"
#include "agent_client/protocol/CodexAppServerJSONValue.h"
#include "agent_client/session/CodexAppServerSessionLifecycleEvent.h"
#include "agent_client/session/CodexAppServerSessionStoreError.h"
#include "agent_client/transport/CodexAppServerTraceBuffer.h"
#include "agent_client/transport/CodexAppServerTraceEvent.h"
#include "agent_client/transport/CodexAppServerTransporting.h"
#include "support/AsyncMutex.h"
#include "support/Task.h"

namespace kestrin {

// Everything runs on the main thread. The store must outlive every ensureSession() task it gave.
//
// Failures of ensureSession() are thrown:
//  - CodexAppServerSessionStoreError for the store's own failures (see its kinds);
//  - CodexAppServerSessionCancelled when the caller's stop token fires first;
//  - unchanged: CodexAppServerStdioTransportError (write or read failure), the parser's errors
//    (nlohmann::json exceptions, CodexAppServerProtocolError) and the encoder's.
// A failed or cancelled handshake leaves its connection current (its child keeps running) until
// somebody drops it or the next ensureSession() replaces it.
class CodexAppServerSessionStore {
 public:
  // Raised by one each time the current connection is given up; 0 before the first connection.
  using ConnectionToken = std::uint64_t;
  using Transport = std::shared_ptr<CodexAppServerTransporting>;

  // Gives a transport whose child runs; throws when it cannot (the error's what() becomes the
  // "failed to start" text). A null result counts as cancelled.
  using TransportFactory = std::function<Task<Transport>(std::stop_token)>;
  using LifecycleHandler = std::function<void(CodexAppServerSessionLifecycleEvent)>;
  using DeveloperInstructionsResolver = std::function<std::optional<std::string>(const std::string& cwd)>;
  using TraceHandler = std::function<void(const CodexAppServerTraceEvent&)>;
  using TransportReadyHandler = std::function<void(const Transport&)>;

  struct LiveSession {
    Transport transport;
    std::string threadID;
    std::string cwd;
    ConnectionToken connectionToken = 0;
  };

  // A request id together with the connection it belongs to. Ids restart at 1 on every
  // connection, so whoever waits for a reply to an id must forget it once that connection is no
  // longer current (compare connectionToken with currentConnectionToken()).
  struct IssuedRequestID {
    std::int64_t id = 0;
    ConnectionToken connectionToken = 0;
  };

  explicit CodexAppServerSessionStore(TransportFactory makeTransport, LifecycleHandler onLifecycleEvent = {});
  ~CodexAppServerSessionStore();
  CodexAppServerSessionStore(const CodexAppServerSessionStore&) = delete;
  CodexAppServerSessionStore& operator=(const CodexAppServerSessionStore&) = delete;

  // The live session for cwd: the current one when its folder is the same text (nothing is sent
  // and the child is not checked), else a new child, initialize (id 1), initialized and
  // thread/start (id 2). onTransportReady gets the transport at every successful set-up, and as
  // soon as a new child runs. Set-ups are taken one at a time, in call order; a drop is never
  // held up by a set-up in progress.
  Task<LiveSession> ensureSession(std::string cwd, std::vector<CodexAppServerDynamicToolSpec> dynamicTools,
                                  DeveloperInstructionsResolver developerInstructionsResolver,
                                  CodexAppServerMessage configOverrides,
                                  std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer, TraceHandler recordTrace,
                                  TransportReadyHandler onTransportReady, std::stop_token token = {});

  // The next request id of the current connection (1, 2, ... per connection).
  std::int64_t nextRequestID();
  // The same, with the token of the connection it was taken on.
  IssuedRequestID issueRequestID();

  // Drops the current connection, whatever it is: closes the child's input, asks it once to
  // terminate, forgets the thread, raises the token and restarts the ids at 1. A child still
  // being started is stopped, and its set-up ends as invalidated. Reports reset when there was a
  // transport or a thread. These never suspend and never throw.
  void invalidate();
  // The same, but only while onlyIfToken is still the current token.
  void invalidate(ConnectionToken onlyIfToken);
  // Drops the current connection only when it has a transport or its child is being started.
  void invalidateCurrentConnectionForTimeout();

  ConnectionToken currentConnectionToken() const { return currentConnectionToken_; }
  // The current connection's transport (live or still in its handshake), or null.
  Transport currentTransport() const { return currentTransport_; }
  const std::optional<LiveSession>& liveSession() const { return liveSession_; }

 private:
  Task<LiveSession> setUp(std::string cwd, std::vector<CodexAppServerDynamicToolSpec> dynamicTools,
                          DeveloperInstructionsResolver developerInstructionsResolver,
                          CodexAppServerMessage configOverrides, std::shared_ptr<CodexAppServerTraceBuffer> traceBuffer,
                          TraceHandler recordTrace, TransportReadyHandler onTransportReady, std::stop_token token);
  void send(const CodexAppServerMessage& message, CodexAppServerTransporting& transport,
            CodexAppServerTraceBuffer* traceBuffer, const TraceHandler& recordTrace);
  void ensureConnectionIsCurrent(ConnectionToken token) const;
  void dropConnection();
  void report(CodexAppServerSessionLifecycleEvent event) const;

  TransportFactory makeTransport_;
  LifecycleHandler onLifecycleEvent_;
  Transport currentTransport_;
  ConnectionToken currentConnectionToken_ = 0;
  std::optional<LiveSession> liveSession_;
  // While the factory starts a child: what stops that start. A drop stops it, so a slow or hung
  // launch cannot hold a set-up whose connection was given up (the watchdog's time-out included).
  std::optional<std::stop_source> launchStop_;
  std::int64_t nextID_ = 1;
  AsyncMutex setUpMutex_;
};

}  // namespace kestrin
