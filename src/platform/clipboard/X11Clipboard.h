#pragma once
// The CLIPBOARD selection of the X server. On X11 nothing is copied anywhere: the program that
// owns the selection hands its data to each program that asks for it. So this service runs its
// own connection and an unmapped window on a thread of its own: reading converts every target of
// the current owner (large data in INCR chunks), writing takes ownership and serves TARGETS,
// TIMESTAMP and every written target (large ones in INCR chunks) until someone else takes the
// selection. Each request to another owner has a time limit, so a slow or dead owner costs at most
// that and never blocks the main thread. X11 holds one item per selection: a write of several
// items offers the first.

#include <memory>

#include "platform/clipboard/ClipboardAccessing.h"

namespace kestrin {

class X11Clipboard final : public ClipboardAccessing {
 public:
  struct Options {
    // How long one conversion (a target of another owner, with all its INCR chunks) may take.
    std::chrono::milliseconds requestLimit{500};
    // How long a whole read of the clipboard may take.
    std::chrono::milliseconds readLimit{2000};
  };

  // Connects to $DISPLAY; without one the clipboard is empty and cannot be written.
  X11Clipboard();
  explicit X11Clipboard(Options options);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  bool connected() const;

  Task<std::vector<ClipboardItem>> items(std::stop_token token) override;
  Task<std::optional<QString>> plainText(std::stop_token token) override;
  Task<std::uint64_t> write(std::vector<ClipboardItem> items) override;
  bool holds(std::uint64_t write) const override;
  Task<bool> waitUntilFetched(std::uint64_t write, std::chrono::milliseconds timeout, std::stop_token token) override;

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

}  // namespace kestrin
