#pragma once
// The in-memory conversation of the island: the newest 200 messages, oldest first, and the one
// assistant message that the running turn streams its reply into.

#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

#include "core/stores/ConversationEntry.h"

namespace kestrin {

class ConversationLog {
 public:
  static constexpr std::size_t kMaximumEntries = 200;

  ConversationLog() = default;
  // Copies carry the conversation, not the observer.
  ConversationLog(const ConversationLog& other);
  ConversationLog& operator=(const ConversationLog& other);

  const std::vector<ConversationEntry>& entries() const { return entries_; }
  const std::optional<QUuid>& currentAssistantEntryID() const { return currentAssistantEntryID_; }
  std::size_t maximumEntries() const { return kMaximumEntries; }

  // Called after every operation that changed the log (the island redraws from it).
  void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

  // A new assistant entry becomes the current one.
  void append(ConversationEntry::Role role, const QString& text);
  // Grows the current assistant entry, or starts one. An empty delta changes nothing.
  void appendAssistantDelta(const QString& delta);
  // Replaces the current assistant entry's text, or starts one. Blank text keeps what streamed.
  void updateAssistantEntry(const QString& text);
  // The next streamed text starts a new assistant entry; the entries stay.
  void closeAssistantEntry();
  // Replaces the last entry's text when it is a user message nobody answered yet.
  bool replaceLatestUserEntryTextIfUnanswered(const QString& text);
  std::optional<QUuid> latestUserEntryID() const;
  void removeAll();

  friend bool operator==(const ConversationLog& a, const ConversationLog& b) {
    return a.entries_ == b.entries_ && a.currentAssistantEntryID_ == b.currentAssistantEntryID_;
  }

 private:
  ConversationEntry* currentAssistantEntry();
  void addEntry(ConversationEntry::Role role, const QString& text);
  void changed() const;

  std::vector<ConversationEntry> entries_;
  std::optional<QUuid> currentAssistantEntryID_;
  std::function<void()> onChange_;
};

}  // namespace kestrin
