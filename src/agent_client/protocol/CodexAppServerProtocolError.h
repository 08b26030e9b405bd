#pragma once
// Failures of the agent wire codec itself. Callers turn them into a failure summary; the
// descriptions are sentences a person can read, never the case names.

#include <stdexcept>

namespace kestrin {

class CodexAppServerProtocolError : public std::runtime_error {
public:
  enum class Kind {
    invalidJSON,           // an inbound line is a JSON array, not an object
    invalidUTF8,           // an outbound message would not be valid UTF-8
    missingRequiredField,  // a recognised inbound message lacks a field it must have
  };

  explicit CodexAppServerProtocolError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

  Kind kind() const { return kind_; }

  static const char* describe(Kind kind) {
    switch (kind) {
      case Kind::invalidJSON: return "Codex App Server sent a message that is not a JSON object.";
      case Kind::invalidUTF8: return "Codex App Server message is not valid UTF-8.";
      case Kind::missingRequiredField: return "Codex App Server sent a message without a required field.";
    }
    return "Codex App Server protocol error.";
  }

private:
  Kind kind_;
};

}  // namespace kestrin
