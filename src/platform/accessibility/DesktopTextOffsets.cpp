/*
 * Converts offsets between UTF-16 units and a field's own unit, where a high surrogate followed by
 * a low one is one code point and an unpaired surrogate counts alone; unitFor picks the unit, and
 * toUtf16 and fromUtf16 map offsets, giving nothing past the text or mid-pair.
 */
#include "platform/accessibility/DesktopTextOffsets.h"

namespace kestrin::text_offsets {

namespace {

qsizetype codePointCount(const QString& text) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // For "a😀" (three units), the low surrogate is skipped: 2.
    if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++n;
  }
  return n;
}

bool splitsPair(const QString& text, qsizetype offset) {
  return offset > 0 && offset < text.size() && text[offset].isLowSurrogate() && text[offset - 1].isHighSurrogate();
}

}  // namespace

Unit unitFor(const QString& text, int count) {
  // Checked first, so a text without pairs, where both counts agree, gets code points.
  if (count == codePointCount(text)) return Unit::codePoints;
  if (count == text.size()) return Unit::utf16;
  return Unit::codePoints;
}

std::optional<qsizetype> toUtf16(const QString& text, int offset, Unit unit) {
  if (offset < 0) return std::nullopt;
  if (unit == Unit::utf16) {
    if (offset > text.size() || splitsPair(text, offset)) return std::nullopt;
    return offset;
  }
  qsizetype i = 0;
  for (int seen = 0; seen < offset; ++seen) {
    if (i >= text.size()) return std::nullopt;
    // For "a😀b", offset 2 steps 1 then 2: UTF-16 offset 3.
    i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
  }
  return i;
}

std::optional<int> fromUtf16(const QString& text, qsizetype offset, Unit unit) {
  if (offset < 0 || offset > text.size() || splitsPair(text, offset)) return std::nullopt;
  if (unit == Unit::utf16) return static_cast<int>(offset);
  return static_cast<int>(codePointCount(text.left(offset)));
}

}  // namespace kestrin::text_offsets
