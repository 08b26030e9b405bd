/*
 * Cuts a byte stream into lines at each line feed, leaving the feed out, and caps each line at
 * maxLineBytes. Callers append bytes and call next until it asks for more, then call finish at end
 * of input to get an unterminated last line. Once a line breaks the cap, the splitter frees its
 * buffer and reports tooLong from then on.
 */
#include "agent_client/CodexAppServerLineSplitter.h"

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
  // Searching from scanned_ keeps bytes already checked from being scanned again. For "ab\ncd",
  // next returns "ab", then records 5 as scanned and asks for more, and finish returns "cd".
  const std::size_t newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ > maxLineBytes_) {
      tooLong_ = true;
      buffer_.clear();
      buffer_.shrink_to_fit();
      start_ = scanned_ = 0;
      return {Status::tooLong, {}};
    }
    return {Status::needMore, {}};
  }
  if (newline - start_ > maxLineBytes_) {
    tooLong_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = scanned_ = 0;
    return {Status::tooLong, {}};
  }
  std::string line = buffer_.substr(start_, newline - start_);
  start_ = scanned_ = newline + 1;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
  }
  return {Status::line, std::move(line)};
}

std::optional<std::string> CodexAppServerLineSplitter::finish() {
  if (tooLong_ || start_ >= buffer_.size()) return std::nullopt;
  if (buffer_.size() - start_ > maxLineBytes_) return std::nullopt;
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return rest;
}

}  // namespace kestrin
