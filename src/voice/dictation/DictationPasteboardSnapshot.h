#pragma once
// Saves what the clipboard holds, every item with the data of each of its types, and puts it
// back later.

#include <cstdint>
#include <stop_token>
#include <vector>

#include "platform/clipboard/ClipboardAccessing.h"
#include "support/Task.h"

namespace kestrin::DictationPasteboardSnapshot {

using Snapshot = std::vector<ClipboardItem>;

// The clipboard's items in order; empty when it holds nothing. A type whose data cannot be read
// is not kept. pasteboard outlives the task.
Task<Snapshot> capture(ClipboardAccessing* pasteboard, std::stop_token token);
// Clears the clipboard and writes the snapshot's items in one write; an empty snapshot leaves it
// empty. Completes with the write's number, 0 when the clipboard could not be taken.
Task<std::uint64_t> restore(Snapshot snapshot, ClipboardAccessing* pasteboard);

}  // namespace kestrin::DictationPasteboardSnapshot
