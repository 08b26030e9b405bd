#include "voice/dictation/DictationPasteboardSnapshot.h"

#include <algorithm>

namespace kestrin::DictationPasteboardSnapshot {

Task<Snapshot> capture(ClipboardAccessing* pasteboard, std::stop_token token) {
  std::vector<ClipboardItem> items = co_await pasteboard->items(token);
  Snapshot snapshot;
  for (ClipboardItem& item : items) {
    // A type listed twice keeps its later data; an item left with no type is no item.
    ClipboardItem kept;
    for (ClipboardEntry& entry : item) {
      auto same = std::find_if(kept.begin(), kept.end(), [&](const ClipboardEntry& e) { return e.type == entry.type; });
      if (same != kept.end()) *same = std::move(entry);
      else kept.push_back(std::move(entry));
    }
    if (!kept.empty()) snapshot.push_back(std::move(kept));
  }
  co_return snapshot;
}

Task<std::uint64_t> restore(Snapshot snapshot, ClipboardAccessing* pasteboard) {
  const std::uint64_t write = co_await pasteboard->write(std::move(snapshot));
  co_return write;
}

}  // namespace kestrin::DictationPasteboardSnapshot
