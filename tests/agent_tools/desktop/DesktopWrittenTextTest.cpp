// What counts as the written text being there: exactly (an insertion at the caret or over the
// selection the field had, the rest of its text kept), after a completion the field selected, or
// as the same number in another form.

#include <gtest/gtest.h>

#include "agent_tools/desktop/DesktopWrittenText.h"
#include "support/QtPrinting.h"

namespace kestrin {
namespace {

using desktop_written_text::holds;

// Each row gives the field as read before and after a write, the written text and the mode; holds
// must say whether the written text is there, and the row's label names the failing case.
TEST(DesktopWrittenText, TableOfReadBacks) {
  struct Case {
    const char* label;
    std::optional<QString> before;
    std::optional<DesktopTextRange> caret;  // before's caret or selection
    QString after;
    // The field's selection after the write, as a location and length, so {3, 3} in "banana"
    // covers "ana", the part a completion added after the written "ban".
    std::optional<DesktopTextRange> selection;
    QString written;
    DesktopSetTextMode mode;
    // Whether holds must find the written text in the field.
    bool there;
  };
  const auto replace = DesktopSetTextMode::replace;
  const auto insert = DesktopSetTextMode::insert;
  // Worked rows: inserting "2" over {4, 3} in "one two" must read back "one 2". A plain space
  // written may read back as a no-break space, but a no-break space never stands for another
  // character. A replace that reads as the same number counts: "1234.5" as "1,234.50". A clamped,
  // rounded or worded number does not count, and in insert mode no number form is accepted.
  const Case cases[] = {
      {"exact", {}, {}, QStringLiteral("new"), {}, QStringLiteral("new"), replace, true},
      {"old text kept", {}, {}, QStringLiteral("old"), {}, QStringLiteral("new"), replace, false},
      {"cut short", {}, {}, QStringLiteral("ne"), {}, QStringLiteral("new"), replace, false},
      {"completed and selected", {}, {}, QStringLiteral("banana"), DesktopTextRange{3, 3}, QStringLiteral("ban"), replace, true},
      {"completed, not selected", {}, {}, QStringLiteral("banana"), DesktopTextRange{6, 0}, QStringLiteral("ban"), replace, false},
      {"selection elsewhere", {}, {}, QStringLiteral("banana"), DesktopTextRange{0, 3}, QStringLiteral("ana"), replace, false},
      {"old text selected", {}, {}, QStringLiteral("keep me"), DesktopTextRange{0, 7}, QStringLiteral("keep"), replace, false},
      {"insert completed", QStringLiteral("I like "), DesktopTextRange{7, 0}, QStringLiteral("I like banana"),
       DesktopTextRange{10, 3}, QStringLiteral("ban"), insert, true},
      {"insert at the caret", QStringLiteral("ab"), DesktopTextRange{1, 0}, QStringLiteral("a-b"), {}, QStringLiteral("-"), insert, true},
      {"insert elsewhere than the caret", QStringLiteral("ab"), DesktopTextRange{0, 0}, QStringLiteral("a-b"), {},
       QStringLiteral("-"), insert, false},
      {"insert over the selection", QStringLiteral("one two"), DesktopTextRange{4, 3}, QStringLiteral("one 2"), {},
       QStringLiteral("2"), insert, true},
      {"insert over all the text instead of at the caret", QStringLiteral("abc"), DesktopTextRange{1, 0}, QStringLiteral("xy"),
       {}, QStringLiteral("xy"), insert, false},
      {"insert cut at a maximum length", QStringLiteral("abc"), DesktopTextRange{0, 0}, QStringLiteral("defabc"), {},
       QStringLiteral("defgh"), insert, false},
      {"insert upper-cased", QStringLiteral("ABC"), DesktopTextRange{0, 0}, QStringLiteral("XYABC"), {}, QStringLiteral("xy"),
       insert, false},
      {"caret unread, old text kept", QStringLiteral("ab"), {}, QStringLiteral("a-b"), {}, QStringLiteral("-"), insert, true},
      {"caret unread, old text gone", QStringLiteral("ab"), {}, QStringLiteral("-"), {}, QStringLiteral("-"), insert, false},
      {"before unread: written anywhere", {}, {}, QStringLiteral("xa-b"), {}, QStringLiteral("-"), insert, true},
      {"insert lost", QStringLiteral("ab"), DesktopTextRange{2, 0}, QStringLiteral("ab"), {}, QStringLiteral("-"), insert, false},
      {"a space kept as a no-break space", QStringLiteral("\ufffc"), {}, QStringLiteral("Hi\u00a0\ufffc"), {}, QStringLiteral("Hi "),
       insert, true},
      {"a no-break space is still no other character", QStringLiteral("ab"), {}, QStringLiteral("a\u00a0b"), {}, QStringLiteral("-"),
       insert, false},
      {"decimals added", {}, {}, QStringLiteral("5.00"), {}, QStringLiteral("5"), replace, true},
      {"grouping added", {}, {}, QStringLiteral("1,234.50"), {}, QStringLiteral("1234.5"), replace, true},
      {"decimal comma", {}, {}, QStringLiteral("1.234,5"), {}, QStringLiteral("1234,5"), replace, true},
      {"thin-space grouping", {}, {}, QStringLiteral("1\u202f234"), {}, QStringLiteral("1234"), replace, true},
      {"clamped to a limit", {}, {}, QStringLiteral("100"), {}, QStringLiteral("500"), replace, false},
      {"rounded", {}, {}, QStringLiteral("5"), {}, QStringLiteral("4.6"), replace, false},
      {"a number into text", {}, {}, QStringLiteral("5 apples"), {}, QStringLiteral("5"), replace, false},
      {"numbers are not inserted loosely", QStringLiteral("1"), DesktopTextRange{1, 0}, QStringLiteral("1"), {},
       QStringLiteral("1.0"), insert, false},
  };
  // A row without a before value or caret leaves those fields empty, so holds must judge from the
  // after text alone.
  for (const Case& c : cases) {
    DesktopFieldText after;
    after.value = c.after;
    after.selection = c.selection;
    DesktopFieldText before;
    before.value = c.before;
    before.selection = c.caret;
    EXPECT_EQ(holds(before, after, c.written, c.mode), c.there) << c.label;
  }
  // Nothing read back is never the text.
  EXPECT_FALSE(holds(DesktopFieldText{}, DesktopFieldText{}, QStringLiteral("x"), replace));
}

// A rich-text editor read through its paragraphs keeps its caret in its own offsets, where each
// paragraph is one character: where the written text went is judged from the text alone.
TEST(DesktopWrittenText, TextReadThroughChildrenIgnoresItsSelection) {
  // The selection {1, 0} matches neither the start where "Hi " goes nor its end, so the true
  // result depends on holds ignoring the selection when the last field is set.
  DesktopFieldText before{QStringLiteral("Dear Ada,See you soon."), DesktopTextRange{1, 0}, QString(), true};
  DesktopFieldText after{QStringLiteral("Hi Dear Ada,See you soon."), DesktopTextRange{1, 0}, QString(), true};
  EXPECT_TRUE(holds(before, after, QStringLiteral("Hi "), DesktopSetTextMode::insert));
  // The text unchanged from before: "Hi " went nowhere.
  after.value = QStringLiteral("Dear Ada,See you soon.");
  EXPECT_FALSE(holds(before, after, QStringLiteral("Hi "), DesktopSetTextMode::insert));
}

// A password's count and caret, its text unread.
TEST(DesktopWrittenText, PasswordCountsTellWhetherTheWriteLanded) {
  using desktop_written_text::judgeSecret;
  using desktop_written_text::SecretWrite;
  // A password field as read through its count: its length and a caret at `at`, or a selection of
  // `selected` characters from there.
  const auto secret = [](qsizetype length, qsizetype at, qsizetype selected = 0) {
    return DesktopSecretText{length, DesktopTextRange{at, selected}};
  };
  const auto insert = DesktopSetTextMode::insert;
  const auto replace = DesktopSetTextMode::replace;
  const struct {
    const char* label;
    DesktopSecretText before, after;
    QString written;
    DesktopSetTextMode mode;
    // Where the written text must start; when set, the caret after must sit at caretFrom plus the
    // written length, so from 4 with "56" it must read 6.
    std::optional<qsizetype> caretFrom;
    // Expected verdict. Counts: insert "def" at the caret of 3 characters expects 6, and 4 is
    // changed, 3 unchanged. Over a selection of all 4 the count goes 4 − 4 + 2 = 2. A replace that
    // keeps the length, or a before with no count, proves nothing either way.
    SecretWrite judged;
  } cases[] = {
      {"insert landed", secret(3, 3), secret(6, 6), QStringLiteral("def"), insert, {}, SecretWrite::landed},
      {"insert ignored", secret(3, 3), secret(3, 3), QStringLiteral("def"), insert, {}, SecretWrite::unchanged},
      {"insert over the selection", secret(4, 0, 4), secret(2, 2), QStringLiteral("56"), insert, {}, SecretWrite::landed},
      {"insert that lost the old text", secret(4, 4), secret(2, 2), QStringLiteral("56"), insert, {}, SecretWrite::changed},
      {"insert cut short", secret(3, 3), secret(4, 4), QStringLiteral("def"), insert, {}, SecretWrite::changed},
      {"typed at the caret", secret(4, 4), secret(6, 6), QStringLiteral("56"), insert, 4, SecretWrite::landed},
      {"typed, the caret elsewhere", secret(4, 4), secret(6, 2), QStringLiteral("56"), insert, 4, SecretWrite::changed},
      {"replace landed", secret(3, 3), secret(6, 6), QStringLiteral("s3cret"), replace, {}, SecretWrite::landed},
      {"replace ignored", secret(3, 3), secret(3, 3), QStringLiteral("s3cret"), replace, {}, SecretWrite::unchanged},
      {"replace of the same length", secret(3, 3), secret(3, 3), QStringLiteral("xyz"), replace, {}, SecretWrite::unproven},
      {"a character beyond UTF-16's plane, counted either way", secret(0, 0), secret(2, 2), QStringLiteral("\U0001F511"),
       replace, {}, SecretWrite::landed},
      {"empty insertion", secret(3, 3), secret(3, 3), QString(), insert, {}, SecretWrite::landed},
      {"no count", DesktopSecretText{}, secret(3, 3), QStringLiteral("abc"), replace, {}, SecretWrite::unproven},
  };
  // caretFrom is left empty in most rows, so in those the caret after is not checked.
  for (const auto& c : cases) {
    EXPECT_EQ(judgeSecret(c.before, c.after, c.written, c.mode, c.caretFrom), c.judged) << c.label;
  }
}

// numberReadings returns two optional readings of one text: with its separators read one way and
// read the other way.
TEST(DesktopWrittenText, NumberReadings) {
  using desktop_written_text::numberReadings;
  // "1,234" read with the comma as the decimal mark.
  EXPECT_EQ(numberReadings(QStringLiteral("1,234")).first, 1.234);
  // The same text with the comma as a thousands separator.
  EXPECT_EQ(numberReadings(QStringLiteral("1,234")).second, 1234.0);
  EXPECT_EQ(numberReadings(QStringLiteral("-12.5")).first, -12.5);
  // "-12.5" has a first reading but no second one.
  EXPECT_FALSE(numberReadings(QStringLiteral("-12.5")).second);
  // Two dots in "1.234.567" are taken as grouping, so even the first reading is 1234567.
  EXPECT_EQ(numberReadings(QStringLiteral("1.234.567")).first, 1234567.0);
  EXPECT_FALSE(numberReadings(QStringLiteral("12abc")).first);
  // Exponent forms, trailing letters and empty text give no number.
  EXPECT_FALSE(numberReadings(QStringLiteral("1e3")).first);
  EXPECT_FALSE(numberReadings(QString()).first);
}

}  // namespace
}  // namespace kestrin
