#pragma once
// The newest trace lines of one turn request (or one steer or interrupt send), shared by the
// main thread and the session's executor, so a time-out or failed start can show what happened.

#include "agent_client/transport/CodexAppServerTraceEvent.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin {

class CodexAppServerTraceBuffer final {
public:
  static constexpr std::size_t defaultMaxLines = 30;

  explicit CodexAppServerTraceBuffer(std::size_t maxLines = defaultMaxLines);

  void record(const CodexAppServerTraceEvent& event);
  // "" when nothing was recorded, else "\n\nTrace:\n" and the lines oldest first, joined by line
  // feeds, with no final line feed.
  std::string diagnosticSuffix() const;
  std::vector<std::string> lines() const;

private:
  mutable std::mutex lock_;
  const std::size_t maxLines_;
  std::deque<std::string> lines_;
};

}  // namespace kestrin
