/*
 * Converts nlohmann JSON, plain or insertion-ordered, into a canonical nlohmann::json held by
 * CodexAppServerJSONValue, and rejects anything too deep or not plain JSON. The recursive
 * normalise does the copy. fromJSON reports a failure as an empty optional, from turns that
 * failure into an exception, and kind reads the stored type back as one of the value's own kinds.
 * Every number is stored as a double, so 3 and 3.0 become equal.
 */
#include "agent_client/CodexAppServerJSONValue.h"

#include <stdexcept>

namespace kestrin {

namespace {

template <class Json>
bool normalise(const Json& in, nlohmann::json& out, int depth) {
  // The root is depth 0 and each array or object adds one. A scalar inside maxDepth nested arrays
  // is accepted, and one more level fails the whole conversion.
  if (depth > CodexAppServerJSONValue::maxDepth) return false;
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
      out = in.template get<double>();
      return true;
    case nlohmann::json::value_t::string:
      out = in.template get_ref<const std::string&>();
      return true;
    case nlohmann::json::value_t::array: {
      out = nlohmann::json::array();
      for (const auto& element : in) {
        nlohmann::json converted;
        if (!normalise(element, converted, depth + 1)) return false;
        out.push_back(std::move(converted));
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      // Keys land in nlohmann::json's sorted map, so an ordered_json input loses its insertion
      // order here.
      out = nlohmann::json::object();
      for (auto it = in.begin(); it != in.end(); ++it) {
        nlohmann::json converted;
        if (!normalise(it.value(), converted, depth + 1)) return false;
        out[it.key()] = std::move(converted);
      }
      return true;
    }
    // Binary and discarded values have no plain JSON form, so they fail the conversion.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::optional<CodexAppServerJSONValue> CodexAppServerJSONValue::fromJSON(const nlohmann::json& value) {
  CodexAppServerJSONValue result;
  if (!normalise(value, result.value_, 0)) return std::nullopt;
  return result;
}

std::optional<CodexAppServerJSONValue> CodexAppServerJSONValue::fromJSON(const nlohmann::ordered_json& value) {
  CodexAppServerJSONValue result;
  if (!normalise(value, result.value_, 0)) return std::nullopt;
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
    default: return Kind::null;
  }
}

}  // namespace kestrin
