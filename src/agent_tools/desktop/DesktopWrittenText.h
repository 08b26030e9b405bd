#pragma once
// Whether a field holds what set_text wrote, judged from the text read back afterwards. Fields
// may complete or reformat what they were given, and the text is there all the same.

#include <QString>
#include <optional>

#include "platform/accessibility/DesktopElementAction.h"
#include "platform/accessibility/DesktopTextFields.h"

namespace kestrin::desktop_written_text {

// True when after holds written: for a replacement the whole text; for an insertion before's
// text with its selection replaced by written, or written at its caret, the rest of before kept
// (before's selection unread: all of before kept, written inside it; before unread: written
// anywhere; a text read through its children counts as one whose selection is unread). Also true when
// the field added a completion after the written text and selected it (the next key replaces it),
// and when a replacement by a number reads back as the same number in another form ("5" as
// "5.00", "1234.5" as "1,234.50"). A no-break space reads as the space it stands for.
bool holds(const DesktopFieldText& before, const DesktopFieldText& after, const QString& written,
           DesktopSetTextMode mode);

// What a password field's character count (and caret) says of a write, its text never read:
// landed, the count is what the written text leaves and differs from before; unproven, the count
// is right but was right before too (a replacement of the same length); unchanged, the count is
// as before; changed, the field holds some other number of characters. caretAfter: where the
// caret must be afterwards, when the write went in at a known place.
enum class SecretWrite { landed, unproven, unchanged, changed };
SecretWrite judgeSecret(const DesktopSecretText& before, const DesktopSecretText& after, const QString& written,
                        DesktopSetTextMode mode, std::optional<qsizetype> caretFrom = std::nullopt);

// The number text spells, where it is plainly one (digits with at most a sign, grouping and a
// decimal separator). A text like "1,234" that reads either way gives both readings.
struct NumberReadings {
  std::optional<double> first, second;
};
NumberReadings numberReadings(const QString& text);

}  // namespace kestrin::desktop_written_text
