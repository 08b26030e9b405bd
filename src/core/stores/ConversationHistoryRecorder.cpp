/*
 * Appends history lines through a store made on the first record, so building the recorder touches
 * no file. Whether history is on is a separate static read of the stored settings.
 */
#include "core/stores/ConversationHistoryRecorder.h"

#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/KestrinLogging.h"

namespace kestrin {

ConversationHistoryRecorder::ConversationHistoryRecorder(std::optional<QString> rootDirectory,
                                                         ConversationHistoryStore::Now now)
    : root_(std::move(rootDirectory)), now_(std::move(now)) {}

void ConversationHistoryRecorder::record(const QString& role, const QString& text) {
  // Made once and reused for every later record, with the folder and clock given at construction.
  if (!store_) store_ = std::make_unique<ConversationHistoryStore>(root_, now_);
  // A failed append is only logged; the caller gets no result, so recording never interrupts the
  // conversation.
  if (auto result = store_->append(role, text); !result) {
    // Standard output carries the application's status lines; a failed write is a diagnostic.
    qCWarning(kestrinCoreLog).noquote() << QStringLiteral("history: append failed ") + result.error();
  }
}

bool ConversationHistoryRecorder::isEnabled(const DefaultsStore& defaults) {
  return defaults.read(SettingsKeys::persistentHistoryEnabled);
}

}  // namespace kestrin
