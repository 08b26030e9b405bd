/*
 * Compares the clipboard's plain text with the raw transcript and, only on an exact match, writes
 * the cleaned text as one plain-text item.
 */
#include "voice/dictation/DictationPasteboardSwap.h"

namespace kestrin::DictationPasteboardSwap {

Task<bool> swapIfStillRaw(QString rawText, QString cleanedText, ClipboardAccessing* pasteboard,
                          std::stop_token token) {
  const std::optional<QString> current = co_await pasteboard->plainText(token);
  // Missing plain text or any difference, even in whitespace, leaves the clipboard untouched.
  if (!current || *current != rawText) co_return false;
  std::vector<ClipboardItem> items;
  items.push_back(plainTextClipboardItem(cleanedText));
  const std::uint64_t write = co_await pasteboard->write(std::move(items));
  co_return write != 0;
}

}  // namespace kestrin::DictationPasteboardSwap
