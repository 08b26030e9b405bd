#pragma once
// The desktop's clipboard as the voice layer sees it: items of typed data that can be read in
// full, replaced in one write, and watched until another program has fetched what was written.
// Every call is made on the main thread and none of them blocks it: an owner that answers slowly
// or not at all costs a bounded wait inside the task, never a frozen interface.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "support/Task.h"

namespace kestrin {

// One type of an item with its data. On X11 the type is the target's name ("UTF8_STRING",
// "image/png"); encoding and unitBits say how the data was stored in the property that carried it
// (its type and format), so that a restored item is served exactly as its owner served it.
struct ClipboardEntry {
  QString type;
  QByteArray data;
  QString encoding;  // empty: the same as type
  int unitBits = 8;  // 8, 16 or 32

  bool operator==(const ClipboardEntry&) const = default;
};

// The types of one item in the order its owner listed them; a type appears at most once.
using ClipboardItem = std::vector<ClipboardEntry>;

// The plain text of an item in the types text readers ask for.
inline ClipboardItem plainTextClipboardItem(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return {{QStringLiteral("UTF8_STRING"), utf8, {}, 8},
          {QStringLiteral("text/plain;charset=utf-8"), utf8, {}, 8},
          {QStringLiteral("STRING"), text.toLatin1(), {}, 8},
          {QStringLiteral("TEXT"), utf8, QStringLiteral("UTF8_STRING"), 8}};
}

// The type clipboard managers look for before they keep an item in their history: an item that
// offers it with the data "secret" (a password) is left out.
inline QString secretHintClipboardType() { return QStringLiteral("x-kde-passwordManagerHint"); }

// Plain text that clipboard managers do not keep: a password on its way into a field.
inline ClipboardItem secretTextClipboardItem(const QString& text) {
  ClipboardItem item = plainTextClipboardItem(text);
  item.push_back({secretHintClipboardType(), QByteArrayLiteral("secret"), {}, 8});
  return item;
}

class ClipboardAccessing {
 public:
  virtual ~ClipboardAccessing() = default;

  // Every item on the clipboard with the data of each of its types, in order. Empty when nothing
  // is on the clipboard; a type whose data cannot be read in time is left out.
  virtual Task<std::vector<ClipboardItem>> items(std::stop_token token) = 0;
  // The clipboard's plain text; nothing when it holds none or cannot be read in time.
  virtual Task<std::optional<QString>> plainText(std::stop_token token) = 0;
  // Clears the clipboard and puts items on it in one write; no items leave it empty. Completes
  // with the write's number (never 0), or 0 when the clipboard could not be taken.
  virtual Task<std::uint64_t> write(std::vector<ClipboardItem> items) = 0;
  // Whether what that write put on the clipboard is still there: no one has set it since.
  virtual bool holds(std::uint64_t write) const = 0;
  // Completes true once another program has fetched data of that write (asking for the list of
  // types alone, or for the secret hint as a clipboard manager does, does not count), at once when that happened already. False when timeout passes
  // first, when the write left the clipboard unfetched, or on token.
  virtual Task<bool> waitUntilFetched(std::uint64_t write, std::chrono::milliseconds timeout,
                                      std::stop_token token) = 0;
};

}  // namespace kestrin
