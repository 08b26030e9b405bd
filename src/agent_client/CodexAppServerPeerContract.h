#pragma once
// What the client relies on from the app-server child, as constants shared by the transport, the
// session store, the turn runner and the fake peer the tests run (see docs/agent-peer-contract.md).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrin::CodexAppServerPeerContract {

// The one argument that puts the agent CLI in app-server mode.
inline constexpr std::string_view appServerArgument = "app-server";

// Request ids restart at 1 on every connection: initialize is 1 and thread/start is 2.
inline constexpr std::int64_t initializeRequestID = 1;
inline constexpr std::int64_t threadStartRequestID = 2;

// A line longer than this is a read error rather than unbounded memory. Screenshots travel
// outbound; inbound lines are replies and notifications, far below this even with large diffs.
inline constexpr std::size_t maxInboundLineBytes = std::size_t{16} * 1024 * 1024;

// How long the agent has to end a turn after turn/interrupt before the connection is dropped.
inline constexpr std::chrono::seconds interruptGrace{5};

// The only turn status that counts as success.
inline constexpr std::string_view completedTurnStatus = "completed";

}  // namespace kestrin::CodexAppServerPeerContract
