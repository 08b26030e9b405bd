// The session store's rules on the in-memory transport: handshake order and ids, reuse, folder
// changes, drops and their tokens, and every way a handshake can fail.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CodexAppServerMemoryTransport.h"
#include "agent_client/protocol/CodexAppServerProtocolError.h"
#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/transport/CodexAppServerStdioTransportError.h"
#include "support/OneShot.h"
#include "support/TaskOutcome.h"

using namespace kestrin;
using namespace std::chrono_literals;
using nlohmann::json;
using Event = CodexAppServerSessionLifecycleEvent;
using Store = CodexAppServerSessionStore;

namespace {

// A launch that succeeds at once with the given transport.
Task<Store::Transport> giveTransport(Store::Transport transport) { co_return transport; }

// The unreachable co_return makes this a coroutine, so the throw happens in the coroutine body
// rather than in an ordinary call.
Task<Store::Transport> failToStart(std::string reason) {
  throw std::runtime_error(reason);
  co_return nullptr;
}

// A start that takes until the test lets it finish. One that honours its stop gives nothing
// once stopped; one that does not still gives its transport when let go.
struct SlowLaunch {
  // When false, the launch waits on an empty stop token and so cannot be stopped, only released.
  bool honoursStop = true;
  // Whether stop had been requested when the wait ended, read from the real token even when the
  // wait ignored it.
  bool sawStop = false;
  // Set once the launch has begun waiting; tests poll has_value to know that, and send(true) to
  // let a launch go.
  std::optional<OneShotSender<bool>> finish;
};

// The wait ends with a value when the test sends, or with nothing when a heeded stop arrives;
// nothing yields a null transport, a value yields the given one.
Task<Store::Transport> startSlowly(SlowLaunch* launch, Store::Transport transport, std::stop_token token) {
  auto [sender, receiver] = makeOneShot<bool>();
  launch->finish = std::move(sender);
  // Named, not a temporary in the awaited call: GCC 12 destroys such a temporary twice.
  const std::stop_token heeded = launch->honoursStop ? token : std::stop_token{};
  const std::optional<bool> finished = co_await receiver.wait(heeded);
  launch->sawStop = token.stop_requested();
  if (!finished) co_return nullptr;
  co_return transport;
}

// How the fake agent answers what the client writes: it gets each sent message and its transport.
using Agent = std::function<void(CodexAppServerMemoryTransport&, const json&)>;

// Answers initialize and thread/start the way the real agent does.
void cooperativeAgent(CodexAppServerMemoryTransport& transport, const json& sent) {
  // Replies to initialize with an empty result and to thread/start with the id "thr_" plus the
  // folder, so "/work/a" gets "thr_/work/a"; the initialized notification and anything else go
  // unanswered.
  const std::string method = sent.value("method", "");
  if (method == "initialize") transport.pushLine(json{{"id", sent["id"]}, {"result", json::object()}}.dump());
  if (method == "thread/start")
    transport.pushLine(json{{"id", sent["id"]}, {"result", {{"thread", {{"id", "thr_" + sent["params"]["cwd"].get<std::string>()}}}}}}.dump());
}

// Answers initialize with one line and then says nothing.
Agent answeringInitializeWith(std::string line) {
  // The line is copied into the closure, so the agent lives on after the argument is gone.
  return [line](CodexAppServerMemoryTransport& transport, const json& sent) {
    if (sent.value("method", "") == "initialize") transport.pushLine(line);
  };
}

class SessionStoreTest : public ::testing::Test {
 protected:
  // The launch fails with startFailure_'s text when set; otherwise it records a new memory
  // transport whose sends are parsed and handed to agent_. agent_ is read at each send, so tests
  // may swap it midway. The callback holds a raw pointer, since capturing the shared pointer would
  // make the transport own itself. With slowLaunch_ set, the start waits as startSlowly does.
  SessionStoreTest() {
    store_ = std::make_unique<Store>(
        [this](std::stop_token token) -> Task<Store::Transport> {
          if (startFailure_) return failToStart(*startFailure_);
          auto transport = std::make_shared<CodexAppServerMemoryTransport>();
          transports_.push_back(transport);
          CodexAppServerMemoryTransport* raw = transport.get();
          transport->onSend([this, raw](const std::string& line) {
            if (agent_) agent_(*raw, json::parse(line));
          });
          if (slowLaunch_) return startSlowly(slowLaunch_, transport, std::move(token));
          return giveTransport(transport);
        },
        [this](Event event) { events_.push_back(logLine(event)); });
  }

  // The resolver logs each folder it is asked about and always returns "Be brief."; the trace goes
  // to trace_ and, line by line, to recorded_; the ready callback logs each transport's address;
  // the caller's stop token reaches the set-up.
  std::shared_ptr<test::Outcome<Store::LiveSession>> ensure(const std::string& cwd, std::stop_token token = {}) {
    return test::start(store_->ensureSession(
        cwd, tools_, [this](const std::string& folder) -> std::optional<std::string> {
          resolvedFolders_.push_back(folder);
          // The old child must still be untouched when the instructions are read.
          terminatesSeenByResolver_.push_back(transports_.empty() ? 0 : transports_.back()->terminateCount());
          return "Be brief.";
        },
        json{{"features", {{"x", true}}}}, trace_, [this](const CodexAppServerTraceEvent& e) { recorded_.push_back(e.logLine); },
        [this](const Store::Transport& t) { readyTransports_.push_back(t.get()); }, token));
  }

  std::shared_ptr<test::Outcome<Store::LiveSession>> ensureAndFinish(const std::string& cwd) {
    auto outcome = ensure(cwd);
    EXPECT_TRUE(test::runUntil([&] { return outcome->done; }, 5s));
    return outcome;
  }

  // On failure the message is reported as a test failure and an empty session returned, so a test
  // can continue.
  Store::LiveSession session(const std::string& cwd) {
    auto outcome = ensureAndFinish(cwd);
    if (outcome->error) {
      try {
        std::rethrow_exception(outcome->error);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "ensureSession failed: " << e.what();
      }
      return {};
    }
    return *outcome->value;
  }

  static std::string errorText(const std::shared_ptr<test::Outcome<Store::LiveSession>>& outcome) {
    return test::errorText(outcome);
  }

  static std::vector<std::string> sentMethodsAndIDs(const CodexAppServerMemoryTransport& transport) {
    std::vector<std::string> out;
    for (const auto& line : transport.sentLines()) {
      const json message = json::parse(line);
      out.push_back(message.value("method", "?") + (message.contains("id") ? "#" + message["id"].dump() : ""));
    }
    return out;
  }

  std::unique_ptr<Store> store_;
  // Answers like the real agent by default; a null agent never answers.
  Agent agent_ = cooperativeAgent;
  std::optional<std::string> startFailure_;
  // Points at a SlowLaunch on the test's stack and must be cleared before that goes away.
  SlowLaunch* slowLaunch_ = nullptr;
  std::vector<std::shared_ptr<CodexAppServerMemoryTransport>> transports_;
  std::vector<std::string> events_;
  std::vector<std::string> recorded_;
  std::vector<std::string> resolvedFolders_;
  std::vector<int> terminatesSeenByResolver_;
  std::vector<CodexAppServerTransporting*> readyTransports_;
  std::shared_ptr<CodexAppServerTraceBuffer> trace_ = std::make_shared<CodexAppServerTraceBuffer>();
  // A single tool whose schema is an empty object type.
  std::vector<CodexAppServerDynamicToolSpec> tools_{
      {"foreground_app", "kestrin", "Returns the frontmost app.", *CodexAppServerJSONValue::fromJSON(json{{"type", "object"}})}};
};

TEST_F(SessionStoreTest, FirstSessionRunsTheHandshakeWithIdsOneAndTwo) {
  const auto live = session("/work/a");
  ASSERT_EQ(transports_.size(), 1u);
  EXPECT_EQ(live.threadID, "thr_/work/a");
  EXPECT_EQ(live.cwd, "/work/a");
  EXPECT_EQ(live.connectionToken, 1u);
  EXPECT_EQ(live.transport.get(), transports_[0].get());
  EXPECT_EQ(sentMethodsAndIDs(*transports_[0]), (std::vector<std::string>{"initialize#1", "initialized", "thread/start#2"}));
  // The third line sent is thread/start; it carries the folder, the resolved instructions and the
  // tool list.
  const json threadStart = json::parse(transports_[0]->sentLines()[2]);
  EXPECT_EQ(threadStart["params"]["cwd"], "/work/a");
  EXPECT_EQ(threadStart["params"]["developerInstructions"], "Be brief.");
  EXPECT_EQ(threadStart["params"]["dynamicTools"][0]["name"], "foreground_app");
  EXPECT_EQ(events_, (std::vector<std::string>{"session started"}));
  EXPECT_EQ(readyTransports_, (std::vector<CodexAppServerTransporting*>{transports_[0].get()}));
  // The trace buffer and the recorder callback must see the same five lines in the same order.
  const std::vector<std::string> trace{"outbound initialize#1", "inbound response#1", "outbound initialized",
                                       "outbound thread/start#2", "inbound threadStarted#2:thr_/work/a"};
  EXPECT_EQ(trace_->lines(), trace);
  EXPECT_EQ(recorded_, trace);
  EXPECT_EQ(store_->nextRequestID(), 3);
}

TEST_F(SessionStoreTest, SameFolderReusesTheThreadAndSendsNothing) {
  const auto first = session("/work/a");
  // Each call to nextRequestID takes the next id, so this call uses 3 and the later one gets 4.
  EXPECT_EQ(store_->nextRequestID(), 3);  // the first turn's turn/start
  const auto second = session("/work/a");
  EXPECT_EQ(second.transport, first.transport);
  EXPECT_EQ(second.threadID, first.threadID);
  EXPECT_EQ(transports_.size(), 1u);
  EXPECT_EQ(transports_[0]->sentLines().size(), 3u);
  EXPECT_EQ(events_, (std::vector<std::string>{"session started", "session reused"}));
  EXPECT_EQ(readyTransports_.size(), 2u);
  EXPECT_EQ(readyTransports_[1], transports_[0].get());
  EXPECT_EQ(resolvedFolders_.size(), 1u);  // a reuse reads no instructions
  EXPECT_EQ(store_->nextRequestID(), 4);
}

TEST_F(SessionStoreTest, AnotherFolderReplacesTheChildAndRestartsTheIds) {
  session("/work/a");
  // Takes id 3, so the new connection can show its ids restart at 1 and 2.
  store_->nextRequestID();
  const auto second = session("/work/b");
  ASSERT_EQ(transports_.size(), 2u);
  EXPECT_EQ(transports_[0]->terminateCount(), 1);
  // The resolver saw zero terminations both times: the old child was still untouched when the
  // second folder's instructions were read.
  EXPECT_EQ(terminatesSeenByResolver_, (std::vector<int>{0, 0}));
  EXPECT_EQ(sentMethodsAndIDs(*transports_[1]), (std::vector<std::string>{"initialize#1", "initialized", "thread/start#2"}));
  EXPECT_EQ(second.connectionToken, 2u);
  EXPECT_EQ(second.threadID, "thr_/work/b");
  EXPECT_EQ(events_, (std::vector<std::string>{"session started", "session reset", "session started"}));
}

TEST_F(SessionStoreTest, ThreadStartedBeforeTheInitializeReplyEndsTheHandshake) {
  // A reply with id 9, matching no request, still carries a thread, which ends the handshake at
  // once: only initialize is ever sent.
  agent_ = answeringInitializeWith(R"({"id":9,"result":{"thread":{"id":"early"}}})");
  const auto live = session("/work/a");
  EXPECT_EQ(live.threadID, "early");
  EXPECT_EQ(sentMethodsAndIDs(*transports_[0]), (std::vector<std::string>{"initialize#1"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"session started"}));
}

TEST_F(SessionStoreTest, OtherLinesDuringTheHandshakeAreNeitherAnsweredNorFatal) {
  agent_ = [](CodexAppServerMemoryTransport& transport, const json& sent) {
    if (sent.value("method", "") == "initialize") {
      // A reply to an unknown id, a notification and a server request arrive first; all are passed
      // over, and none is answered.
      transport.pushLine(R"({"id":77,"result":{}})");  // a reply to nothing we sent
      transport.pushLine(R"({"method":"remoteControl/status/changed","params":{}})");
      transport.pushLine(R"({"id":5,"method":"item/tool/call","params":{"threadId":"t","turnId":"u","callId":"c","tool":"x","arguments":{}}})");
    }
    cooperativeAgent(transport, sent);
  };
  const auto live = session("/work/a");
  EXPECT_EQ(live.threadID, "thr_/work/a");
  EXPECT_EQ(sentMethodsAndIDs(*transports_[0]), (std::vector<std::string>{"initialize#1", "initialized", "thread/start#2"}));
}

TEST_F(SessionStoreTest, HandshakeFailuresCarryTheirTextsAndLeaveTheStoreConnected) {
  struct Case {
    const char* name;
    Agent agent;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"error reply", answeringInitializeWith(R"({"id":1,"error":{"code":-32600,"message":"bad init"}})"),
       "Codex App Server error: bad init"},
      {"error without id", answeringInitializeWith(R"({"method":"error","params":{"error":{"message":"boom"}}})"),
       "Codex App Server error: boom"},
      {"unsupported request", answeringInitializeWith(R"({"id":0,"method":"account/chatgptAuthTokens/refresh","params":{}})"),
       "Codex App Server requested unsupported client method: account/chatgptAuthTokens/refresh"},
      {"end of stream",
       [](CodexAppServerMemoryTransport& t, const json& sent) {
         if (sent.value("method", "") == "initialize") t.pushEndOfStream();
       },
       "Codex App Server did not start a thread."},
      {"read error",
       [](CodexAppServerMemoryTransport& t, const json& sent) {
         if (sent.value("method", "") == "initialize") t.pushReadError("pipe broke");
       },
       "pipe broke"},
      {"not an object", answeringInitializeWith("[1,2]"), CodexAppServerProtocolError::describe(CodexAppServerProtocolError::Kind::invalidJSON)},
  };
  // Each case starts with empty transport and event lists and its own folder; after checking the
  // error it drops the failed connection so the next case starts a new child.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transports_.clear();
    events_.clear();
    agent_ = c.agent;
    auto outcome = ensureAndFinish("/work/" + std::string(c.name));
    EXPECT_EQ(errorText(outcome), c.expected);
    // The failed handshake's child stays current until somebody drops or replaces it.
    ASSERT_EQ(transports_.size(), 1u);
    EXPECT_EQ(store_->currentTransport().get(), transports_[0].get());
    EXPECT_FALSE(store_->liveSession());
    EXPECT_EQ(transports_[0]->terminateCount(), 0);
    store_->invalidate();
    EXPECT_EQ(transports_[0]->terminateCount(), 1);
    EXPECT_EQ(events_.back(), "session reset");
  }
}

TEST_F(SessionStoreTest, StoreErrorsAreTypedAndOtherErrorsPassUnchanged) {
  // A line that is not JSON fails with nlohmann's parse error untouched, while a server error
  // notification becomes a store error of kind serverError carrying the server's message.
  agent_ = answeringInitializeWith("not json at all");
  auto garbage = ensureAndFinish("/work/a");
  EXPECT_THROW(std::rethrow_exception(garbage->error), nlohmann::json::parse_error);

  agent_ = answeringInitializeWith(R"({"method":"error","params":{"error":{"message":"boom"}}})");
  auto server = ensureAndFinish("/work/b");
  try {
    std::rethrow_exception(server->error);
  } catch (const CodexAppServerSessionStoreError& e) {
    EXPECT_EQ(e.kind(), CodexAppServerSessionStoreError::Kind::serverError);
    EXPECT_EQ(e.detail(), "boom");
  }
}

TEST_F(SessionStoreTest, AFailedWriteIsThrownUnchangedAndNotTraced) {
  // Sends start failing right after initialize is sent, yet the reply still arrives; the failed
  // initialized write surfaces as the transport's own error and adds no trace line.
  agent_ = [](CodexAppServerMemoryTransport& t, const json& sent) {
    if (sent.value("method", "") == "initialize") {
      t.failSends("Codex App Server is not running.");
      t.pushLine(R"({"id":1,"result":{}})");
    }
  };
  auto outcome = ensureAndFinish("/work/a");
  EXPECT_THROW(std::rethrow_exception(outcome->error), CodexAppServerStdioTransportError);
  EXPECT_EQ(errorText(outcome), "Codex App Server is not running.");
  EXPECT_EQ(trace_->lines(), (std::vector<std::string>{"outbound initialize#1", "inbound response#1"}));
}

TEST_F(SessionStoreTest, AFactoryFailureBecomesAFailedStart) {
  // A launch that throws yields a start failure with the prefix added; no transport becomes
  // current, the token stays 1 and no lifecycle event is sent.
  startFailure_ = "Codex executable was not found.";
  auto outcome = ensureAndFinish("/work/a");
  EXPECT_EQ(errorText(outcome), "Codex App Server failed to start: Codex executable was not found.");
  EXPECT_FALSE(store_->currentTransport());
  EXPECT_EQ(store_->currentConnectionToken(), 1u);
  EXPECT_TRUE(events_.empty());
}

TEST_F(SessionStoreTest, ADropDuringTheHandshakeEndsItAsInvalidated) {
  agent_ = nullptr;  // the agent never answers
  auto outcome = ensure("/work/a");
  // Waiting until the reader waits means the drop arrives mid-handshake, after initialize was
  // sent.
  ASSERT_TRUE(test::runUntil([&] { return !transports_.empty() && transports_[0]->readerWaiting(); }, 5s));
  store_->invalidate();
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 5s));
  EXPECT_EQ(errorText(outcome), "Codex App Server session was invalidated.");
  EXPECT_EQ(transports_[0]->terminateCount(), 1);
  EXPECT_EQ(events_, (std::vector<std::string>{"session reset"}));
}

// A drop while the child is still starting (the watchdog's time-out, or a new chat) stops the
// start and ends the set-up at once, instead of leaving it to wait for a launch that may hang.
TEST_F(SessionStoreTest, ADropWhileTheChildStartsStopsTheStartAndEndsTheSetUp) {
  struct Case {
    const char* name;
    bool forTimeout;   // the watchdog's drop, otherwise a plain one
    bool honoursStop;  // otherwise the launch still gives its child once it is let go
  };
  // forTimeout chooses the timeout drop over a plain one. Either drop moves the token by one even
  // though no transport exists yet. A launch that ignores its stop is released after the drop; the
  // child it then gives is terminated, while a stopped launch gives none, so nothing is
  // terminated. No line is sent in any case.
  const Case cases[] = {
      {"the watchdog's drop", true, true},
      {"a plain drop", false, true},
      {"a launch that does not stop", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transports_.clear();
    SlowLaunch launch;
    launch.honoursStop = c.honoursStop;
    slowLaunch_ = &launch;
    auto outcome = ensure("/work/a");
    ASSERT_TRUE(test::runUntil([&] { return launch.finish.has_value(); }, 5s));
    const auto tokenBefore = store_->currentConnectionToken();
    if (c.forTimeout)
      store_->invalidateCurrentConnectionForTimeout();
    else
      store_->invalidate();
    EXPECT_EQ(store_->currentConnectionToken(), tokenBefore + 1);
    if (!c.honoursStop) launch.finish->send(true);
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 5s));
    EXPECT_TRUE(launch.sawStop);
    EXPECT_EQ(errorText(outcome), "Codex App Server session was invalidated.");
    EXPECT_FALSE(store_->currentTransport());
    ASSERT_EQ(transports_.size(), 1u);
    // A child given after all is nobody's: it is told to go.
    EXPECT_EQ(transports_[0]->terminateCount(), c.honoursStop ? 0 : 1);
    EXPECT_TRUE(transports_[0]->sentLines().empty());
    slowLaunch_ = nullptr;
  }
  // The next set-up starts afresh.
  EXPECT_EQ(session("/work/a").threadID, "thr_/work/a");
}

// A cancel through the caller's own stop token ends the set-up with CodexAppServerSessionCancelled
// but, unlike a drop, leaves the connection current.
TEST_F(SessionStoreTest, ACancelledHandshakeLeavesItsConnectionCurrent) {
  agent_ = nullptr;
  std::stop_source stop;
  auto outcome = ensure("/work/a", stop.get_token());
  ASSERT_TRUE(test::runUntil([&] { return !transports_.empty() && transports_[0]->readerWaiting(); }, 5s));
  stop.request_stop();
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }, 5s));
  EXPECT_THROW(std::rethrow_exception(outcome->error), CodexAppServerSessionCancelled);
  EXPECT_EQ(store_->currentTransport().get(), transports_[0].get());
}

TEST_F(SessionStoreTest, DropsFollowTheirTokens) {
  const auto live = session("/work/a");
  // Starting from token 1: dropping token 2 is ignored; dropping 1 terminates the child and moves
  // to 2; dropping 1 again is stale; a plain drop with no transport still moves to 3; a timeout
  // drop with no transport changes nothing. The next session gets 4.
  store_->invalidate(live.connectionToken + 1);  // not the current token
  EXPECT_EQ(transports_[0]->terminateCount(), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"session started"}));

  store_->invalidate(live.connectionToken);
  EXPECT_EQ(transports_[0]->terminateCount(), 1);
  EXPECT_FALSE(store_->liveSession());
  EXPECT_EQ(store_->currentConnectionToken(), 2u);

  store_->invalidate(live.connectionToken);  // stale now
  store_->invalidate();                      // nothing left to drop: the token moves, nothing is reported
  EXPECT_EQ(store_->currentConnectionToken(), 3u);
  store_->invalidateCurrentConnectionForTimeout();  // no transport: nothing at all
  EXPECT_EQ(store_->currentConnectionToken(), 3u);
  EXPECT_EQ(transports_[0]->terminateCount(), 1);
  EXPECT_EQ(events_, (std::vector<std::string>{"session started", "session reset"}));

  const auto again = session("/work/a");  // a dropped thread is never reused
  EXPECT_EQ(transports_.size(), 2u);
  EXPECT_EQ(again.connectionToken, 4u);
  store_->invalidateCurrentConnectionForTimeout();
  EXPECT_EQ(transports_[1]->terminateCount(), 1);
  EXPECT_EQ(events_.back(), "session reset");
}

TEST_F(SessionStoreTest, IssuedIdsNameTheirConnection) {
  session("/work/a");
  // An issued id comes with the token of its connection; after a drop ids restart at 1 under
  // another token.
  const auto steer = store_->issueRequestID();
  EXPECT_EQ(steer.id, 3);
  EXPECT_EQ(steer.connectionToken, 1u);
  store_->invalidate();
  const auto after = store_->issueRequestID();
  EXPECT_EQ(after.id, 1);
  EXPECT_NE(after.connectionToken, steer.connectionToken);
}

TEST_F(SessionStoreTest, ConcurrentSetUpsShareOneChild) {
  // Both set-ups for the same folder end with one transport: the second reuses the first's
  // session.
  auto first = ensure("/work/a");
  auto second = ensure("/work/a");
  ASSERT_TRUE(test::runUntil([&] { return first->done && second->done; }, 5s));
  ASSERT_TRUE(first->value && second->value) << errorText(first) << errorText(second);
  EXPECT_EQ(transports_.size(), 1u);
  EXPECT_EQ(first->value->transport, second->value->transport);
  EXPECT_EQ(events_, (std::vector<std::string>{"session started", "session reused"}));
}

TEST_F(SessionStoreTest, ADropIsNotHeldUpByAWaitingSetUp) {
  agent_ = nullptr;
  // The first set-up waits on an agent that never answers, with a second one for another folder
  // behind it.
  auto first = ensure("/work/a");
  auto second = ensure("/work/b");
  ASSERT_TRUE(test::runUntil([&] { return !transports_.empty() && transports_[0]->readerWaiting(); }, 5s));
  // The agent answers again from here, so only the child started after the drop can complete a
  // handshake.
  agent_ = cooperativeAgent;
  store_->invalidateCurrentConnectionForTimeout();
  ASSERT_TRUE(test::runUntil([&] { return first->done && second->done; }, 5s));
  EXPECT_EQ(errorText(first), "Codex App Server session was invalidated.");
  ASSERT_TRUE(second->value) << errorText(second);
  EXPECT_EQ(second->value->cwd, "/work/b");
  // The second set-up finishes on a new connection whose token is 3, two past the first
  // connection's token 1.
  EXPECT_EQ(second->value->connectionToken, 3u);
}

}  // namespace
