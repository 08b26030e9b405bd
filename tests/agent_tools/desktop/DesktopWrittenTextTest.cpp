// What counts as the written text being there: exactly, after a completion the field selected,
// or as the same number in another form.

#include <gtest/gtest.h>

#include "agent_tools/desktop/DesktopWrittenText.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

using desktop_written_text::holds;

TEST(DesktopWrittenText, TableOfReadBacks) {
  struct Case {
    const char* label;
    std::optional<QString> before;
    QString after;
    std::optional<DesktopTextRange> selection;
    QString written;
    DesktopSetTextMode mode;
    bool there;
  };
  const auto replace = DesktopSetTextMode::replace;
  const auto insert = DesktopSetTextMode::insert;
  const Case cases[] = {
      {"exact", {}, QStringLiteral("new"), {}, QStringLiteral("new"), replace, true},
      {"old text kept", {}, QStringLiteral("old"), {}, QStringLiteral("new"), replace, false},
      {"cut short", {}, QStringLiteral("ne"), {}, QStringLiteral("new"), replace, false},
      {"completed and selected", {}, QStringLiteral("banana"), DesktopTextRange{3, 3}, QStringLiteral("ban"), replace, true},
      {"completed, not selected", {}, QStringLiteral("banana"), DesktopTextRange{6, 0}, QStringLiteral("ban"), replace, false},
      {"selection elsewhere", {}, QStringLiteral("banana"), DesktopTextRange{0, 3}, QStringLiteral("ana"), replace, false},
      {"old text selected", {}, QStringLiteral("keep me"), DesktopTextRange{0, 7}, QStringLiteral("keep"), replace, false},
      {"insert completed", QStringLiteral("I like "), QStringLiteral("I like banana"), DesktopTextRange{10, 3},
       QStringLiteral("ban"), insert, true},
      {"insert at the caret", QStringLiteral("ab"), QStringLiteral("a-b"), {}, QStringLiteral("-"), insert, true},
      {"insert lost", QStringLiteral("ab"), QStringLiteral("ab"), {}, QStringLiteral("-"), insert, false},
      {"decimals added", {}, QStringLiteral("5.00"), {}, QStringLiteral("5"), replace, true},
      {"grouping added", {}, QStringLiteral("1,234.50"), {}, QStringLiteral("1234.5"), replace, true},
      {"decimal comma", {}, QStringLiteral("1.234,5"), {}, QStringLiteral("1234,5"), replace, true},
      {"thin-space grouping", {}, QStringLiteral("1\u202f234"), {}, QStringLiteral("1234"), replace, true},
      {"clamped to a limit", {}, QStringLiteral("100"), {}, QStringLiteral("500"), replace, false},
      {"rounded", {}, QStringLiteral("5"), {}, QStringLiteral("4.6"), replace, false},
      {"a number into text", {}, QStringLiteral("5 apples"), {}, QStringLiteral("5"), replace, false},
      {"numbers are not inserted loosely", QStringLiteral("1"), QStringLiteral("1"), {}, QStringLiteral("1.0"), insert, false},
  };
  for (const Case& c : cases) {
    DesktopFieldText after;
    after.value = c.after;
    after.selection = c.selection;
    EXPECT_EQ(holds(c.before, after, c.written, c.mode), c.there) << c.label;
  }
  // Nothing read back is never the text.
  EXPECT_FALSE(holds(std::nullopt, DesktopFieldText{}, QStringLiteral("x"), replace));
}

TEST(DesktopWrittenText, NumberReadings) {
  using desktop_written_text::numberReadings;
  EXPECT_EQ(numberReadings(QStringLiteral("1,234")).first, 1.234);
  EXPECT_EQ(numberReadings(QStringLiteral("1,234")).second, 1234.0);
  EXPECT_EQ(numberReadings(QStringLiteral("-12.5")).first, -12.5);
  EXPECT_FALSE(numberReadings(QStringLiteral("-12.5")).second);
  EXPECT_EQ(numberReadings(QStringLiteral("1.234.567")).first, 1234567.0);
  EXPECT_FALSE(numberReadings(QStringLiteral("12abc")).first);
  EXPECT_FALSE(numberReadings(QStringLiteral("1e3")).first);
  EXPECT_FALSE(numberReadings(QString()).first);
}

}  // namespace
}  // namespace kestrin
