#pragma once
// An agent connection played in memory: answers the handshake, starts threads and turns, and
// plays each turn as the test set it up (streamed words, tool calls, a turn held open until the
// test ends it). Keeps every message the client sent, by connection, so a test can read the
// thread start and the turns; steers are accepted or rejected as told, and an interrupt ends
// the held turn as "interrupted".

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CodexAppServerMemoryTransport.h"
#include "agent_client/session/CodexAppServerSessionStore.h"
#include "support/MainThread.h"

namespace kestrin::test {

class FakeAgentPeer : public std::enable_shared_from_this<FakeAgentPeer> {
 public:
  using json = nlohmann::json;

  struct Turn {
    std::vector<std::string> words;     // streamed one delta each
    std::vector<json> toolCalls;        // {"namespace"?, "tool", "arguments"} sent before the words
    bool hold = false;                  // stays open until endHeldTurn() or an interrupt
  };

  std::deque<Turn> turns;  // played in order; with none left, a turn answers "ok"
  bool rejectSteers = false;
  std::vector<std::shared_ptr<CodexAppServerMemoryTransport>> connections;
  std::vector<std::vector<json>> received;  // per connection
  std::vector<json> toolReplies;

  CodexAppServerSessionStore::TransportFactory factory() {
    std::weak_ptr<FakeAgentPeer> weak = shared_from_this();
    return [weak](std::stop_token) { return open(weak); };
  }

  // Every message with this method on every connection, in order.
  std::vector<json> sent(const std::string& method) const {
    std::vector<json> out;
    for (const auto& connection : received)
      for (const auto& m : connection)
        if (m.value("method", "") == method) out.push_back(m);
    return out;
  }
  bool turnHeld() const { return heldTurn_.has_value(); }
  std::string heldTurnID() const { return heldTurn_ ? heldTurn_->id : std::string(); }

  void endHeldTurn(const std::string& status = "completed") {
    if (!heldTurn_) return;
    Held held = *heldTurn_;
    heldTurn_.reset();
    if (held.connection >= connections.size()) return;
    auto& c = connections[held.connection];
    for (const auto& word : held.words) push(*c, delta(word));
    push(*c, json{{"method", "turn/completed"},
                  {"params", {{"threadId", held.thread}, {"turn", {{"id", held.id}, {"status", status}}}}}});
  }

 private:
  struct Held {
    std::size_t connection = 0;
    std::string thread, id;
    std::vector<std::string> words;
  };

  static Task<CodexAppServerSessionStore::Transport> open(std::weak_ptr<FakeAgentPeer> weak) {
    auto peer = weak.lock();
    if (!peer) throw std::runtime_error("the peer is gone");
    auto transport = std::make_shared<CodexAppServerMemoryTransport>();
    const std::size_t index = peer->connections.size();
    peer->connections.push_back(transport);
    peer->received.emplace_back();
    CodexAppServerMemoryTransport* raw = transport.get();
    transport->onSend([weak, index, raw](const std::string& line) {
      if (auto p = weak.lock()) p->answer(index, *raw, json::parse(line));
    });
    co_return transport;
  }

  static void push(CodexAppServerMemoryTransport& t, const json& m) { t.pushLine(m.dump()); }
  static json delta(const std::string& word) {
    return {{"method", "item/agentMessage/delta"}, {"params", {{"delta", word}}}};
  }

  void answer(std::size_t index, CodexAppServerMemoryTransport& t, const json& m) {
    received[index].push_back(m);
    const std::string method = m.value("method", "");
    const json id = m.value("id", json());
    if (method == "initialize") {
      push(t, {{"id", id}, {"result", json::object()}});
    } else if (method == "thread/start") {
      push(t, {{"id", id}, {"result", {{"thread", {{"id", "thr_" + std::to_string(index + 1)}}}}}});
    } else if (method == "turn/start") {
      const std::string thread = m["params"].value("threadId", "");
      const std::string turnID = "turn_" + std::to_string(++turnCount_);
      push(t, {{"id", id}, {"result", {{"turn", {{"id", turnID}}}}}});
      push(t, {{"method", "turn/started"}, {"params", {{"threadId", thread}, {"turn", {{"id", turnID}}}}}});
      Turn turn = turns.empty() ? Turn{{"ok"}, {}, false} : turns.front();
      if (!turns.empty()) turns.pop_front();
      int call = 0;
      for (const auto& tool : turn.toolCalls) {
        json params = {{"threadId", thread}, {"turnId", turnID}, {"callId", "call_" + std::to_string(++call)},
                       {"tool", tool["tool"]}, {"arguments", tool.value("arguments", json::object())}};
        if (tool.contains("namespace")) params["namespace"] = tool["namespace"];
        push(t, {{"id", 1000 + turnCount_ * 10 + call}, {"method", "item/tool/call"}, {"params", params}});
      }
      heldTurn_ = Held{index, thread, turnID, turn.words};
      if (!turn.hold) endHeldTurn();
    } else if (method == "turn/steer") {
      if (rejectSteers) {
        push(t, {{"id", id}, {"error", {{"code", -32600}, {"message", "no active turn"}}}});
      } else {
        push(t, {{"id", id}, {"result", json::object()}});
      }
    } else if (method == "turn/interrupt") {
      push(t, {{"id", id}, {"result", json::object()}});
      endHeldTurn("interrupted");
    } else if (!m.contains("method") && m.contains("result")) {
      toolReplies.push_back(m);
    }
  }

  int turnCount_ = 0;
  std::optional<Held> heldTurn_;
};

}  // namespace kestrin::test
