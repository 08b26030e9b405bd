#pragma once
// A clipboard held in memory. Other programs are played by the test: copy() puts their items on
// it, and whether the paste target fetches a write is set by fetches (onWait runs while a fetch
// is awaited, as another program acting meanwhile).

#include <functional>
#include <vector>

#include "platform/clipboard/ClipboardAccessing.h"

namespace kestrin::test {

class FakeClipboard final : public ClipboardAccessing {
 public:
  std::vector<ClipboardItem> contents;
  // Whether a write awaited by waitUntilFetched is fetched.
  bool fetches = true;
  std::function<void()> onWait;
  int writes = 0;
  // The clipboard cannot be taken: writes change nothing and answer 0.
  bool refuseWrites = false;
  std::vector<std::chrono::milliseconds> waitLimits;

  // Another program puts items on the clipboard.
  void copy(std::vector<ClipboardItem> items) {
    contents = std::move(items);
    current_ = 0;
  }
  QString text() const {
    if (contents.empty()) return {};
    for (const ClipboardEntry& e : contents.front())
      if (e.type == QLatin1String("UTF8_STRING")) return QString::fromUtf8(e.data);
    return {};
  }

  Task<std::vector<ClipboardItem>> items(std::stop_token) override { co_return contents; }
  Task<std::optional<QString>> plainText(std::stop_token) override {
    if (contents.empty()) co_return std::nullopt;
    for (const ClipboardEntry& e : contents.front())
      if (e.type == QLatin1String("UTF8_STRING")) co_return QString::fromUtf8(e.data);
    co_return std::nullopt;
  }
  Task<std::uint64_t> write(std::vector<ClipboardItem> items) override {
    ++writes;
    if (refuseWrites) co_return 0;
    contents = std::move(items);
    current_ = next_++;
    co_return current_;
  }
  bool holds(std::uint64_t write) const override { return write != 0 && write == current_; }
  Task<bool> waitUntilFetched(std::uint64_t write, std::chrono::milliseconds timeout, std::stop_token) override {
    waitLimits.push_back(timeout);
    if (onWait) onWait();
    co_return fetches && holds(write);
  }

 private:
  std::uint64_t current_ = 0;
  std::uint64_t next_ = 1;
};

}  // namespace kestrin::test
