/*
 * append() collects raw bytes in buffer_. next() searches from scanned_, so each byte is scanned
 * for a line feed only once. It cuts the line from start_, drops a carriage return before the
 * feed, enforces the cap and repairs UTF-8. finish() yields the unterminated tail at end of
 * stream. Going over the cap clears the buffer and sets tooLong_ for good.
 */
#include "agent_client/transport/CodexAppServerLineSplitter.h"

#include "support/Text.h"

namespace kestrin {

CodexAppServerLineSplitter::CodexAppServerLineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

void CodexAppServerLineSplitter::append(std::string_view bytes) {
  if (tooLong_) return;
  // Drop consumed lines before growing, so the buffer holds at most one partial line plus input.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

CodexAppServerLineSplitter::Next CodexAppServerLineSplitter::next() {
  if (tooLong_) return {Status::tooLong, {}};
  const std::size_t newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    // A carriage return at the very end may still turn out to be part of the line end.
    const std::size_t pending = bufferedBytes();
    const bool mayEndInCR = pending > 0 && buffer_.back() == '\r';
    // With a cap of 10, 11 pending bytes ending in a carriage return still wait, since that byte
    // may belong to the line end. Eleven bytes without it are refused.
    if (pending > maxLineBytes_ + (mayEndInCR ? 1 : 0)) return refuse();
    return {Status::needMore, {}};
  }
  std::size_t end = newline;
  // The end > start_ check keeps an empty line from inspecting the previous line's last byte.
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  if (end - start_ > maxLineBytes_) return refuse();
  std::string line = take(end);
  start_ = scanned_ = newline + 1;
  // Once every byte is consumed, the buffer is emptied instead of being compacted later.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
  }
  return {Status::line, std::move(line)};
}

std::optional<std::string> CodexAppServerLineSplitter::finish() {
  // Nothing is left after the last line feed, or the stream has already been refused.
  if (tooLong_ || start_ >= buffer_.size()) return std::nullopt;
  std::size_t end = buffer_.size();
  if (buffer_[end - 1] == '\r') --end;
  if (end - start_ > maxLineBytes_) {
    refuse();
    return std::nullopt;
  }
  std::string rest = take(end);
  buffer_.clear();
  start_ = scanned_ = 0;
  return rest;
}

CodexAppServerLineSplitter::Next CodexAppServerLineSplitter::refuse() {
  tooLong_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  start_ = scanned_ = 0;
  return {Status::tooLong, {}};
}

std::string CodexAppServerLineSplitter::take(std::size_t end) {
  const std::string_view line(buffer_.data() + start_, end - start_);
  // Valid lines are copied as they are; otherwise invalid sequences become U+FFFD.
  return text::isValidUtf8(line) ? std::string(line) : text::repairUtf8(line);
}

}  // namespace kestrin
