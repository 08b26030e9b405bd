#pragma once
// Replaces the raw transcript on the clipboard by its cleaned text, but only while the raw
// transcript is still what the clipboard holds.

#include <QString>
#include <stop_token>

#include "platform/clipboard/ClipboardAccessing.h"
#include "support/Task.h"

namespace kestrin::DictationPasteboardSwap {

// True when the clipboard's plain text was exactly rawText and now is cleanedText. False, with
// the clipboard left alone, when it holds other text or none. pasteboard outlives the task.
Task<bool> swapIfStillRaw(QString rawText, QString cleanedText, ClipboardAccessing* pasteboard,
                          std::stop_token token = {});

}  // namespace kestrin::DictationPasteboardSwap
