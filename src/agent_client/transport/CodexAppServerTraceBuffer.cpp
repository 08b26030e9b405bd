/*
 * Keeps the newest trace lines under one mutex so two threads may record and read at once; record
 * appends and then drops from the front until the cap holds.
 */
#include "agent_client/transport/CodexAppServerTraceBuffer.h"

namespace kestrin {

// A cap of zero keeps nothing: record pushes and then pops the same line, so the suffix stays
// empty.
CodexAppServerTraceBuffer::CodexAppServerTraceBuffer(std::size_t maxLines) : maxLines_(maxLines) {}

void CodexAppServerTraceBuffer::record(const CodexAppServerTraceEvent& event) {
  std::lock_guard guard(lock_);
  lines_.push_back(event.logLine);
  while (lines_.size() > maxLines_) lines_.pop_front();
}

std::string CodexAppServerTraceBuffer::diagnosticSuffix() const {
  std::lock_guard guard(lock_);
  if (lines_.empty()) return {};
  std::string out = "\n\nTrace:\n";
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::vector<std::string> CodexAppServerTraceBuffer::lines() const {
  std::lock_guard guard(lock_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace kestrin
