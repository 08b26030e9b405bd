/*
 * Converts one history record to and from a single JSON line with three string members: ts, role
 * and text.
 */
#include "core/stores/ConversationHistoryRecord.h"

#include <nlohmann/json.hpp>

#include "support/Text.h"

namespace kestrin {

std::string ConversationHistoryRecord::toJsonLine() const {
  // ordered_json keeps members in insertion order, so every line reads ts, role, text.
  nlohmann::ordered_json object;
  object["ts"] = text::toStd(ts);
  object["role"] = text::toStd(role);
  object["text"] = text::toStd(text);
  // A lone surrogate in a QString converts to invalid UTF-8; write U+FFFD rather than fail.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ConversationHistoryRecord> ConversationHistoryRecord::fromJsonLine(std::string_view line) {
  // Without exceptions, bad input gives a discarded value, which is not an object and so leads to
  // nullopt.
  const auto object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  const auto member = [&](const char* key) -> std::optional<QString> {
    const auto it = object.find(key);
    // A missing member and a non-string one both count as absent; extra members are ignored.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return text::toQString(it->get_ref<const std::string&>());
  };
  auto ts = member("ts");
  auto role = member("role");
  auto message = member("text");
  if (!ts || !role || !message) return std::nullopt;
  return ConversationHistoryRecord{std::move(*ts), std::move(*role), std::move(*message)};
}

}  // namespace kestrin
