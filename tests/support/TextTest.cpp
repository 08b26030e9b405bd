/*
 * Checks the text helpers against fixed inputs: trimming of Unicode white space, counting and
 * cutting by user-perceived characters, UTF-8 repair and boundary finding, and number formatting
 * that must not follow the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "support/Text.h"

using namespace kestrin;

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndLineBreaks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hi  ", "hi"},
      {"\t\r\nhi\n", "hi"},
      {"\u00a0\u2003hi\u2028\u0085", "hi"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
  };
  // The input is streamed after a failure so that a failing case can be told apart; no-break, em,
  // line-separator and next-line characters count as white space like the ASCII ones.
  for (const auto& [in, out] : cases) EXPECT_EQ(text::trimmed(std::string_view(in)), out) << in;
}

TEST(Text, GraphemesCountAndCutUserPerceivedCharacters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster, 5 code points
  const std::string flag = "\U0001F1E9\U0001F1EA";
  const std::string combining = "e\u0301";
  // The family is one cluster, x is one, the two regional indicators make one flag, and e with its
  // combining accent is one: 4 in all.
  EXPECT_EQ(text::graphemeCount(std::string_view(family + "x" + flag + combining)), 4);
  EXPECT_EQ(text::graphemePrefix(std::string_view(family + "a" + flag + "bc"), 3), family + "a" + flag);
  EXPECT_EQ(text::graphemePrefix(std::string_view("abc"), 10), "abc");
  EXPECT_EQ(text::graphemePrefix(std::string_view("abc"), 0), "");
  EXPECT_EQ(text::graphemeCount(std::string_view("")), 0);
}

TEST(Text, Utf8RepairAndBoundaries) {
  EXPECT_EQ(text::repairUtf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(text::repairUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(text::repairUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::repairUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "no surrogates";
  EXPECT_FALSE(text::isValidUtf8("\xC0\xAF"));
  const std::string euro = "ab\xE2\x82\xAC";  // a b €
  // The euro sign takes bytes 2 to 4, so offsets 3 and 4 fall inside it and go back to 2; offset 5
  // is the string's end.
  EXPECT_EQ(text::utf8BoundaryAtOrBefore(euro, 3), 2u);
  EXPECT_EQ(text::utf8BoundaryAtOrBefore(euro, 4), 2u);
  EXPECT_EQ(text::utf8BoundaryAtOrBefore(euro, 5), 5u);
  EXPECT_EQ(text::utf8BoundaryAtOrBefore(euro, 2), 2u);
}

TEST(Text, NumbersIgnoreTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; the result must not care either way
  EXPECT_EQ(text::fixed(8.0, 1), "8.0");
  EXPECT_EQ(text::fixed(0.25, 2), "0.25");
  EXPECT_EQ(text::shortest(3.0), "3");
  EXPECT_EQ(text::shortest(0.1), "0.1");
  // EXPECT does not leave the test on failure, so this restore always runs and later tests see the
  // locale they started with.
  std::setlocale(LC_NUMERIC, saved.c_str());
}
