#pragma once
// A plain JSON value (object, array, string, number, bool, null) as carried by tool input schemas,
// tool-call arguments and granted permissions. Every number is held as a double, and booleans
// never turn into numbers or back, so a value survives a round trip through the wire unchanged.

#include <nlohmann/json.hpp>
#include <optional>

namespace kestrin {

// The message form the protocol builders produce and the parser reads. Member order on the
// wire is free, and a sorted map keeps member lookups logarithmic on large inbound lines.
using CodexAppServerMessage = nlohmann::json;

class CodexAppServerJSONValue {
public:
  enum class Kind { object, array, string, number, boolean, null };

  // The null value.
  CodexAppServerJSONValue() = default;

  // Converts a parsed value. Gives nothing for anything that is not plain JSON (binary data, a
  // discarded value) or is nested deeper than maxDepth; one bad element fails the whole value.
  static std::optional<CodexAppServerJSONValue> fromJSON(const nlohmann::json& value);
  static std::optional<CodexAppServerJSONValue> fromJSON(const nlohmann::ordered_json& value);

  // Like fromJSON, for values written in code; throws std::invalid_argument when not plain JSON.
  static CodexAppServerJSONValue from(const nlohmann::json& value);

  static CodexAppServerJSONValue emptyObject();

  Kind kind() const;
  // The parsed form again, numbers as doubles.
  const nlohmann::json& jsonObject() const { return value_; }

  friend bool operator==(const CodexAppServerJSONValue& a, const CodexAppServerJSONValue& b) {
    return a.value_ == b.value_;
  }

  // Deeper values are refused rather than risk the stack on a hostile line.
  static constexpr int maxDepth = 512;

private:
  nlohmann::json value_;  // null by default
};

}  // namespace kestrin
