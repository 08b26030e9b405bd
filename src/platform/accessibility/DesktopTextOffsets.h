#pragma once
// Positions in a field's text, between the UTF-16 units the rest of Kestrin counts and the units
// an application's accessibility interface counts. AT-SPI says characters (code points), and GTK
// counts so; Qt counts UTF-16 units. Which one a field uses is read off the field itself: its
// character count against its text.

#include <QString>
#include <optional>

namespace kestrin::text_offsets {

enum class Unit { codePoints, utf16 };

// The unit of a field whose whole text is text and whose own character count is count: code
// points when they agree with it, else UTF-16 units when those do, else the interface's code points.
Unit unitFor(const QString& text, int count);

// The UTF-16 offset of the field's offset; nothing when it lies beyond the text or, for UTF-16
// fields, inside a surrogate pair.
std::optional<qsizetype> toUtf16(const QString& text, int offset, Unit unit);

// The field's offset for a UTF-16 offset; nothing when it lies beyond the text or splits a
// surrogate pair (no field offset names half a character).
std::optional<int> fromUtf16(const QString& text, qsizetype offset, Unit unit);

}  // namespace kestrin::text_offsets
