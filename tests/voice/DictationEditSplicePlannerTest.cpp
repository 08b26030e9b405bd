// Which selections are worth an edit or a question.

#include <gtest/gtest.h>

#include "voice/DictationEditSplicePlanner.h"

namespace kestrin {
namespace {

TEST(DictationEditSplicePlannerTest, UsableSnapshot) {
  struct Case {
    std::optional<QString> text;
    bool usable;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {QString(), false},
      {QStringLiteral(" \n\t "), false},
      {QStringLiteral("x"), true},
      {QString(8000, QLatin1Char('a')), true},
      {QString(8001, QLatin1Char('a')), false},
      // UTF-16 units, not characters: 4000 emoji are 8000 units, one more is too many.
      {QStringLiteral("😀").repeated(4000), true},
      {QStringLiteral("😀").repeated(4001), false},
  };
  for (const Case& c : cases) {
    std::optional<DictationSelectionSnapshot> snapshot;
    if (c.text) snapshot = DictationSelectionSnapshot{*c.text, {3, c.text->size()}};
    const auto usable = DictationEditSplicePlanner::usableSnapshot(snapshot);
    EXPECT_EQ(usable.has_value(), c.usable) << (c.text ? c.text->size() : -1);
    if (usable) {
      EXPECT_EQ(*usable, *snapshot);
    }
  }
}

}  // namespace
}  // namespace kestrin
