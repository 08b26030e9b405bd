#pragma once
// The line channel to the agent child that the session store and the turn runner talk through.
// One implementation runs a real child over pipes; an in-memory one serves the logic tests.

#include <stop_token>
#include <string>

#include "support/Task.h"

namespace kestrin {

// What one read gives: a line (without its line end), the end of the child's output, or nothing
// because the reader's stop token fired first. A cancelled read consumes no line.
struct CodexAppServerLineRead {
  enum class Status { line, endOfStream, cancelled };
  Status status = Status::endOfStream;
  std::string line;

  static CodexAppServerLineRead of(std::string text) { return {Status::line, std::move(text)}; }
  static CodexAppServerLineRead endOfStream() { return {Status::endOfStream, {}}; }
  static CodexAppServerLineRead cancelled() { return {Status::cancelled, {}}; }
  bool isLine() const { return status == Status::line; }
};

// A line transport to the agent child.
// send() and terminate() never suspend, so they may run while a read is pending.
class CodexAppServerTransporting {
 public:
  virtual ~CodexAppServerTransporting() = default;

  // Writes one message line; a line feed is added when the text does not end with one.
  // Throws CodexAppServerStdioTransportError when the child can no longer be written to.
  virtual void send(std::string line) = 0;

  // The next line of the child's output. Throws CodexAppServerStdioTransportError on a read
  // error (a line over the size cap) and when another read is already pending.
  virtual Task<CodexAppServerLineRead> nextLine(std::stop_token token) = 0;

  // Closes the child's input and asks it once to terminate; a pending read ends at once with
  // end of stream. Never throws.
  virtual void terminate() = 0;
};

}  // namespace kestrin
