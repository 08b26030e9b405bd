/*
 * Keeps the conversation as a vector of entries plus the id of the one assistant entry that
 * streamed text goes into. Each public mutator works through the private addEntry and
 * currentAssistantEntry, then calls changed(), which runs the observer set by setChangeHandler.
 * Copying moves only the entries and the current id.
 */
#include "core/stores/ConversationLog.h"

#include <algorithm>

#include "support/Text.h"

namespace kestrin {

// onChange_ is left empty here, so a copy reports to nobody until it is given a handler.
ConversationLog::ConversationLog(const ConversationLog& other)
    : entries_(other.entries_), currentAssistantEntryID_(other.currentAssistantEntryID_) {}

ConversationLog& ConversationLog::operator=(const ConversationLog& other) {
  if (this != &other) {
    entries_ = other.entries_;
    currentAssistantEntryID_ = other.currentAssistantEntryID_;
    // The target keeps its own handler and is told, since its whole contents were just replaced.
    changed();
  }
  return *this;
}

void ConversationLog::changed() const {
  if (onChange_) onChange_();
}

// Looked up by id on every call rather than kept as a pointer, because push_back may reallocate
// and the trim erases from the front, either of which would leave a stored pointer dangling. The
// scan is linear over at most 200 entries.
ConversationEntry* ConversationLog::currentAssistantEntry() {
  if (!currentAssistantEntryID_) return nullptr;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const ConversationEntry& e) { return e.id == *currentAssistantEntryID_; });
  return it == entries_.end() ? nullptr : &*it;
}

void ConversationLog::addEntry(ConversationEntry::Role role, const QString& text) {
  ConversationEntry entry{QUuid::createUuid(), role, text};
  if (role == ConversationEntry::Role::assistant) currentAssistantEntryID_ = entry.id;
  entries_.push_back(std::move(entry));
  // With 201 entries after the push, 201 - 200 = 1 entry is erased from the front, so the oldest
  // goes.
  if (entries_.size() > kMaximumEntries) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - kMaximumEntries));
  }
  // A new assistant entry is last and survives the trim, but an older current one can be the entry
  // just erased; its id is then dropped so the next delta starts a fresh entry.
  if (currentAssistantEntryID_ && currentAssistantEntry() == nullptr) currentAssistantEntryID_.reset();
}

void ConversationLog::append(ConversationEntry::Role role, const QString& text) {
  addEntry(role, text);
  changed();
}

void ConversationLog::appendAssistantDelta(const QString& delta) {
  if (delta.isEmpty()) return;
  if (ConversationEntry* entry = currentAssistantEntry()) {
    entry->text += delta;
  } else {
    addEntry(ConversationEntry::Role::assistant, delta);
  }
  changed();
}

void ConversationLog::updateAssistantEntry(const QString& text) {
  if (text::trimmed(text).isEmpty()) return;
  if (ConversationEntry* entry = currentAssistantEntry()) {
    entry->text = text;
  } else {
    addEntry(ConversationEntry::Role::assistant, text);
  }
  changed();
}

void ConversationLog::closeAssistantEntry() {
  if (!currentAssistantEntryID_) return;
  currentAssistantEntryID_.reset();
  changed();
}

bool ConversationLog::replaceLatestUserEntryTextIfUnanswered(const QString& text) {
  // Only the last entry counts: a user entry followed by any other entry is taken as answered.
  if (entries_.empty() || entries_.back().role != ConversationEntry::Role::user) return false;
  entries_.back().text = text;
  changed();
  return true;
}

std::optional<QUuid> ConversationLog::latestUserEntryID() const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->role == ConversationEntry::Role::user) return it->id;
  }
  return std::nullopt;
}

void ConversationLog::removeAll() {
  // An already empty log returns here without calling the observer.
  if (entries_.empty() && !currentAssistantEntryID_) return;
  entries_.clear();
  currentAssistantEntryID_.reset();
  changed();
}

}  // namespace kestrin
