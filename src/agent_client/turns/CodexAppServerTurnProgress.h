#pragma once
// Progress of a running turn as the coordinator sees it: the turn's ids, streamed assistant text,
// tool activity, a rejected steer, the agent's own retries, and the single end-of-turn report.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace kestrin {

struct CodexAppServerTurnProgress {
  struct TurnStarted {
    std::string threadID;
    std::string turnID;
    friend bool operator==(const TurnStarted&, const TurnStarted&) = default;
  };
  struct SteerFailed {
    std::int64_t requestID = 0;
    std::string message;
    // The text of the rejected steer, filled in by the conversation that sent it.
    std::string steeredText{};
    friend bool operator==(const SteerFailed&, const SteerFailed&) = default;
  };
  struct AgentMessageDelta {
    std::string text;
    friend bool operator==(const AgentMessageDelta&, const AgentMessageDelta&) = default;
  };
  struct ToolCallStarted {
    std::string name;
    friend bool operator==(const ToolCallStarted&, const ToolCallStarted&) = default;
  };
  struct ToolCallCompleted {
    std::string name;
    bool success = false;
    friend bool operator==(const ToolCallCompleted&, const ToolCallCompleted&) = default;
  };
  // The agent met an error it recovers from by itself (it lost its model connection) and goes
  // on; message is its own text, made safe to show, such as "Reconnecting... 2/5".
  struct AgentRetrying {
    std::string message;
    friend bool operator==(const AgentRetrying&, const AgentRetrying&) = default;
  };
  struct TurnEnded {
    friend bool operator==(const TurnEnded&, const TurnEnded&) = default;
  };

  using Value = std::variant<TurnStarted, SteerFailed, AgentMessageDelta, ToolCallStarted, ToolCallCompleted,
                             AgentRetrying, TurnEnded>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CodexAppServerTurnProgress> && std::is_constructible_v<Value, T>)
  CodexAppServerTurnProgress(T v) : value(std::move(v)) {}  // NOLINT: implicit by design

  friend bool operator==(const CodexAppServerTurnProgress&, const CodexAppServerTurnProgress&) = default;
};

}  // namespace kestrin
