#pragma once
// What the system dictation controller reports; the coordinator turns each into its analytics
// event.

#include <QString>
#include <variant>

namespace kestrin {

struct SystemDictationAnalyticsEvent {
  struct Inserted {
    bool usedFallbackText = false;
    QString appCategory;
    qint64 formatMs = 0;
    qint64 totalMs = 0;
    qint64 rawVisibleMs = 0;
    QString replacement;
    friend bool operator==(const Inserted&, const Inserted&) = default;
  };
  struct CopiedToClipboard {
    qint64 formatMs = 0;
    qint64 totalMs = 0;
    QString replacement;
    friend bool operator==(const CopiedToClipboard&, const CopiedToClipboard&) = default;
  };
  // The paste failed and the clipboard could not be taken either: the text is neither in the
  // target nor on the clipboard.
  struct ClipboardUnavailable {
    qint64 formatMs = 0;
    qint64 totalMs = 0;
    QString replacement;
    friend bool operator==(const ClipboardUnavailable&, const ClipboardUnavailable&) = default;
  };
  struct Edited {
    QString appCategory;
    qint64 formatMs = 0;
    qint64 totalMs = 0;
    QString outcome;
    qint64 selectedCharacters = 0;
    qint64 instructionCharacters = 0;
    friend bool operator==(const Edited&, const Edited&) = default;
  };
  struct Started {
    friend bool operator==(const Started&, const Started&) = default;
  };

  std::variant<Inserted, CopiedToClipboard, ClipboardUnavailable, Edited, Started> value;
  friend bool operator==(const SystemDictationAnalyticsEvent&, const SystemDictationAnalyticsEvent&) = default;
};

}  // namespace kestrin
