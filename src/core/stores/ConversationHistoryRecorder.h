#pragma once
// The coordinator's writer of the history file: one store made on first use, and failures
// printed rather than shown, since a lost history line must never interrupt a conversation.

#include <QString>
#include <memory>
#include <optional>

#include "core/stores/ConversationHistoryStore.h"

namespace kestrin {

class DefaultsStore;

class ConversationHistoryRecorder final {
 public:
  // No folder: the history store's default folder.
  explicit ConversationHistoryRecorder(std::optional<QString> rootDirectory = std::nullopt,
                                       ConversationHistoryStore::Now now = {});

  void record(const QString& role, const QString& text);

  // The user's history switch, read anew on every call; off until turned on.
  static bool isEnabled(const DefaultsStore& defaults);

 private:
  std::optional<QString> root_;
  ConversationHistoryStore::Now now_;
  std::unique_ptr<ConversationHistoryStore> store_;
};

}  // namespace kestrin
