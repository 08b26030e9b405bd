#pragma once
// What the client relies on from the app-server child that is not a message shape (see
// docs/agent-peer-contract.md): the cap on one inbound line, shared by the line splitter and the
// stdio transport's default.

#include <cstddef>

namespace kestrin::CodexAppServerPeerContract {

// A line longer than this is a read error rather than unbounded memory. Screenshots travel
// outbound; inbound lines are replies and notifications, far below this even with large diffs.
inline constexpr std::size_t maxInboundLineBytes = std::size_t{16} * 1024 * 1024;

}  // namespace kestrin::CodexAppServerPeerContract
