#pragma once
// The session store's failures, each with the sentence the user may see in a failure summary,
// and the separate outcome of a set-up whose caller gave up.

#include <stdexcept>
#include <string>

namespace kestrin {

class CodexAppServerSessionStoreError final : public std::runtime_error {
 public:
  enum class Kind {
    serverError,              // "Codex App Server error: " + message
    transportStartFailed,     // "Codex App Server failed to start: " + the launch error's text
    unsupportedClientMethod,  // "Codex App Server requested unsupported client method: " + method
    closedBeforeThreadStart,  // "Codex App Server did not start a thread."
    sessionInvalidated,       // "Codex App Server session was invalidated."
  };

  static CodexAppServerSessionStoreError serverError(const std::string& message) {
    return {Kind::serverError, "Codex App Server error: " + message, message};
  }
  static CodexAppServerSessionStoreError transportStartFailed(const std::string& text) {
    return {Kind::transportStartFailed, "Codex App Server failed to start: " + text, text};
  }
  static CodexAppServerSessionStoreError unsupportedClientMethod(const std::string& method) {
    return {Kind::unsupportedClientMethod, "Codex App Server requested unsupported client method: " + method, method};
  }
  static CodexAppServerSessionStoreError closedBeforeThreadStart() {
    return {Kind::closedBeforeThreadStart, "Codex App Server did not start a thread.", {}};
  }
  static CodexAppServerSessionStoreError sessionInvalidated() {
    return {Kind::sessionInvalidated, "Codex App Server session was invalidated.", {}};
  }

  Kind kind() const { return kind_; }
  // The whole sentence, as what() gives it.
  std::string description() const { return what(); }
  // The message, text or method the case carries; empty for the cases without one.
  const std::string& detail() const { return detail_; }

 private:
  CodexAppServerSessionStoreError(Kind kind, const std::string& description, std::string detail)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// Thrown by ensureSession() when its stop token fires before the session is ready. The
// connection it was setting up stays current (it is dropped by whoever cancelled, or replaced by
// the next set-up); no line was consumed by the abandoned read.
class CodexAppServerSessionCancelled final : public std::runtime_error {
 public:
  CodexAppServerSessionCancelled() : std::runtime_error("Codex App Server session set-up was cancelled.") {}
};

}  // namespace kestrin
