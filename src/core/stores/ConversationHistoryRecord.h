#pragma once
// One line of the history file: when it was written, who spoke ("user" or "assistant") and what.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

struct ConversationHistoryRecord {
  QString ts;
  QString role;
  QString text;

  // Compact JSON with the members in the order "ts", "role", "text"; no line feed.
  std::string toJsonLine() const;
  // nullopt when the line is not JSON, lacks a member, or holds a non-text value.
  static std::optional<ConversationHistoryRecord> fromJsonLine(std::string_view line);

  friend bool operator==(const ConversationHistoryRecord&, const ConversationHistoryRecord&) = default;
};

}  // namespace kestrin
