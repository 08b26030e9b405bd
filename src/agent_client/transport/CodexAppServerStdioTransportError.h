#pragma once
// The failures of the agent's stdio transport, each with the description the user may see
// after "Codex App Server failed: " or "Codex App Server failed to start: ".

#include <stdexcept>
#include <string>

namespace kestrin {

class CodexAppServerStdioTransportError final : public std::runtime_error {
 public:
  enum class Kind {
    missingCodexExecutable,  // "Codex executable was not found."
    launchFailed,            // the platform's reason, unchanged
    writeFailed,             // the child's input is closed or the child has gone
    lineTooLong,             // an output line above the cap
    readFailed,              // the output pipe failed
    readInProgress,          // a second concurrent nextLine()
  };

  CodexAppServerStdioTransportError(Kind kind, std::string description)
      : std::runtime_error(std::move(description)), kind_(kind) {}

  static CodexAppServerStdioTransportError missingCodexExecutable() {
    return {Kind::missingCodexExecutable, "Codex executable was not found."};
  }

  Kind kind() const { return kind_; }
  std::string description() const { return what(); }

 private:
  Kind kind_;
};

}  // namespace kestrin
