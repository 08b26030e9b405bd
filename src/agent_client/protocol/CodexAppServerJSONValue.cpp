/*
 * Turns a parsed nlohmann value, plain or insertion-ordered, into the stored form in two passes.
 * withinDepth first measures nesting without recursion, and only a value that passes goes to
 * normalise. normalise copies it recursively, turns every number into a double and rejects binary
 * and discarded values. from wraps fromJSON and throws instead of giving nothing, and kind reads
 * the stored type back as one of six kinds.
 */
#include "agent_client/protocol/CodexAppServerJSONValue.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrin {

namespace {

// True when nothing in value lies more than limit levels down. The walk keeps its own stack: a
// recursive one would follow a hostile nesting down the call stack, which is what it guards.
template <class Json>
bool withinDepth(const Json& value, int limit) {
  if (!value.is_structured()) return true;
  using Iterator = typename Json::const_iterator;
  // Each entry is the unvisited rest of one open container, so the stack's size is the depth of
  // the elements it yields.
  std::vector<std::pair<Iterator, Iterator>> open{{value.cbegin(), value.cend()}};
  while (!open.empty()) {
    auto& [next, end] = open.back();
    if (next == end) {
      open.pop_back();
      continue;
    }
    const Json& element = *next;
    // The iterator is advanced before emplace_back, because that call may reallocate the vector
    // and leave the next and end bindings dangling.
    ++next;
    // The element lies as many levels down as there are open containers above it.
    if (open.size() > static_cast<std::size_t>(limit)) return false;
    // With limit 1, [1] passes, but in [[1]] the inner 1 is read with two containers open, so 2 >
    // 1 refuses it.
    if (element.is_structured()) open.emplace_back(element.cbegin(), element.cend());
  }
  return true;
}

// Only for values withinDepth has passed, so the recursion is bounded by maxDepth.
template <class Json>
bool normalise(const Json& in, nlohmann::json& out) {
  switch (in.type()) {
    case nlohmann::json::value_t::null:
      out = nullptr;
      return true;
    case nlohmann::json::value_t::boolean:
      out = in.template get<bool>();
      return true;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Signed, unsigned and float numbers all become doubles, so an integer 3 and a float 3.0 are
      // stored alike and compare equal.
      out = in.template get<double>();
      return true;
    case nlohmann::json::value_t::string:
      out = in.template get_ref<const std::string&>();
      return true;
    case nlohmann::json::value_t::array: {
      out = nlohmann::json::array();
      for (const auto& element : in) {
        nlohmann::json converted;
        // On failure out is left half-built, and fromJSON then discards it.
        if (!normalise(element, converted)) return false;
        out.push_back(std::move(converted));
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      out = nlohmann::json::object();
      for (auto it = in.begin(); it != in.end(); ++it) {
        nlohmann::json converted;
        if (!normalise(it.value(), converted)) return false;
        // The output object is a sorted map, so members of an ordered_json input come out in key
        // order, not in their input order.
        out[it.key()] = std::move(converted);
      }
      return true;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::optional<CodexAppServerJSONValue> CodexAppServerJSONValue::fromJSON(const nlohmann::json& value) {
  CodexAppServerJSONValue result;
  // The depth check must come first, because normalise recurses once per level and relies on it.
  if (!withinDepth(value, maxDepth) || !normalise(value, result.value_)) return std::nullopt;
  return result;
}

std::optional<CodexAppServerJSONValue> CodexAppServerJSONValue::fromJSON(const nlohmann::ordered_json& value) {
  CodexAppServerJSONValue result;
  if (!withinDepth(value, maxDepth) || !normalise(value, result.value_)) return std::nullopt;
  return result;
}

CodexAppServerJSONValue CodexAppServerJSONValue::from(const nlohmann::json& value) {
  auto converted = fromJSON(value);
  if (!converted) throw std::invalid_argument("not a plain JSON value");
  return *std::move(converted);
}

CodexAppServerJSONValue CodexAppServerJSONValue::emptyObject() {
  CodexAppServerJSONValue result;
  result.value_ = nlohmann::json::object();
  return result;
}

CodexAppServerJSONValue::Kind CodexAppServerJSONValue::kind() const {
  switch (value_.type()) {
    case nlohmann::json::value_t::object: return Kind::object;
    case nlohmann::json::value_t::array: return Kind::array;
    case nlohmann::json::value_t::string: return Kind::string;
    case nlohmann::json::value_t::boolean: return Kind::boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Kind::number;
    // value_ is set only by normalise and emptyObject, and neither stores binary or discarded
    // data, so null is the only type that reaches here.
    default: return Kind::null;
  }
}

}  // namespace kestrin
