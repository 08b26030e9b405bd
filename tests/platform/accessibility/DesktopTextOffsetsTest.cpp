// Field offsets between the units a toolkit counts and the UTF-16 units dictation counts.

#include <gtest/gtest.h>

#include "platform/accessibility/DesktopTextOffsets.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

using text_offsets::Unit;

// "é" is one unit either way; "😀" is one code point and two UTF-16 units.
const QString kText = QStringLiteral("Café 😀 ok");  // UTF-16: C a f é ␠ 😀(2) ␠ o k = 10 units, 9 code points

TEST(DesktopTextOffsetsTest, UnitIsReadOffTheFieldsOwnCount) {
  struct Case {
    QString text;
    int count;
    Unit unit;
  };
  const Case cases[] = {
      {kText, 9, Unit::codePoints},  // GTK: characters
      {kText, 10, Unit::utf16},      // Qt: UTF-16 units
      {QStringLiteral("plain"), 5, Unit::codePoints},  // both agree: either is right
      {QString(), 0, Unit::codePoints},
      {kText, 42, Unit::codePoints},  // a count that fits neither: the interface's own unit
  };
  for (const Case& c : cases) EXPECT_EQ(text_offsets::unitFor(c.text, c.count), c.unit) << c.text.toStdString() << " " << c.count;
}

TEST(DesktopTextOffsetsTest, ConvertsBothWays) {
  struct Case {
    int fieldOffset;
    Unit unit;
    std::optional<qsizetype> utf16;
  };
  const Case cases[] = {
      {0, Unit::codePoints, 0},
      {4, Unit::codePoints, 4},   // after "é": accented letters are one unit
      {5, Unit::codePoints, 5},   // before the emoji
      {6, Unit::codePoints, 7},   // after the emoji: one code point, two units
      {9, Unit::codePoints, 10},  // the end
      {10, Unit::codePoints, std::nullopt},  // beyond the end
      {-1, Unit::codePoints, std::nullopt},
      {7, Unit::utf16, 7},
      {10, Unit::utf16, 10},
      {6, Unit::utf16, std::nullopt},  // inside the surrogate pair
      {11, Unit::utf16, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_offsets::toUtf16(kText, c.fieldOffset, c.unit), c.utf16)
        << c.fieldOffset << (c.unit == Unit::utf16 ? " utf16" : " code points");
    if (c.utf16) {
      EXPECT_EQ(text_offsets::fromUtf16(kText, *c.utf16, c.unit), c.fieldOffset) << *c.utf16;
    }
  }
}

TEST(DesktopTextOffsetsTest, NoFieldOffsetNamesHalfACharacter) {
  for (const Unit unit : {Unit::codePoints, Unit::utf16}) {
    EXPECT_EQ(text_offsets::fromUtf16(kText, 6, unit), std::nullopt);
    EXPECT_EQ(text_offsets::fromUtf16(kText, 11, unit), std::nullopt);
    EXPECT_EQ(text_offsets::fromUtf16(kText, -1, unit), std::nullopt);
  }
  // Emoji next to each other, and a lone high surrogate at the end, which counts as one.
  const QString pairs = QStringLiteral("😀😀");
  EXPECT_EQ(text_offsets::fromUtf16(pairs, 2, Unit::codePoints), 1);
  EXPECT_EQ(text_offsets::toUtf16(pairs, 2, Unit::codePoints), 4);
  const QString lone = QStringLiteral("a") + QChar(0xD83D);
  EXPECT_EQ(text_offsets::unitFor(lone, 2), Unit::codePoints);
  EXPECT_EQ(text_offsets::toUtf16(lone, 2, Unit::codePoints), 2);
}

}  // namespace
}  // namespace kestrin
