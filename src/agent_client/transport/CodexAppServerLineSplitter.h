#pragma once
// Splits the agent's output bytes into the lines the transport hands out, refusing to buffer a
// line beyond the cap: a runaway or hostile child becomes a read error, not unbounded memory.

#include "agent_client/protocol/CodexAppServerPeerContract.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

class CodexAppServerLineSplitter final {
public:
  enum class Status { line, needMore, tooLong };
  struct Next {
    Status status;
    std::string line;  // only for Status::line
  };

  explicit CodexAppServerLineSplitter(std::size_t maxLineBytes = CodexAppServerPeerContract::maxInboundLineBytes);

  void append(std::string_view bytes);
  // The next complete line, or needMore, or tooLong once a line (complete or still growing)
  // exceeds the cap. A line comes without its line feed and the carriage return before it, with
  // invalid UTF-8 replaced by U+FFFD; the cap counts what is left after the line ends are gone.
  // tooLong is final: the stream cannot be resynchronised safely, and later bytes are dropped.
  Next next();
  // At the end of the stream, once next() gave needMore: the unterminated last line, if any bytes
  // are left, prepared like any other line.
  std::optional<std::string> finish();

  std::size_t bufferedBytes() const { return buffer_.size() - start_; }
  std::size_t maxLineBytes() const { return maxLineBytes_; }
  bool tooLong() const { return tooLong_; }

private:
  Next refuse();
  std::string take(std::size_t end);

  std::size_t maxLineBytes_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the current line
  std::size_t scanned_ = 0;  // bytes already searched for a line feed
  bool tooLong_ = false;
};

}  // namespace kestrin
