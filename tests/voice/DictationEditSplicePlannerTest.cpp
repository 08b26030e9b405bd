// Which selections are worth an edit or a question.

#include <gtest/gtest.h>

#include "voice/dictation/DictationEditSplicePlanner.h"

namespace kestrin {
namespace {

// usableSnapshot keeps a snapshot only when its text has something besides whitespace and is at
// most 8000 UTF-16 units long, and then hands it back equal to the input; no snapshot, an empty
// text and a blank one are all dropped.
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
    // No field value takes part here, so the range starts at an arbitrary 3 and spans the whole
    // text.
    if (c.text) snapshot = DictationSelectionSnapshot{*c.text, {3, c.text->size()}};
    const auto usable = DictationEditSplicePlanner::usableSnapshot(snapshot);
    // A missing snapshot shows as size -1 in the failure message.
    EXPECT_EQ(usable.has_value(), c.usable) << (c.text ? c.text->size() : -1);
    if (usable) {
      EXPECT_EQ(*usable, *snapshot);
    }
  }
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// plan answers only when the value still holds the snapshot's text at exactly its range; the "text
// changed meanwhile" value keeps length 36, so only the text at 22..34, "opens at ten.", tells it
// apart.
TEST(DictationEditSplicePlannerTest, PlanOnlyWhereTheFieldStillHoldsTheSnapshot) {
  struct Case {
    const char* name;
    QString value;
    DictationSelectionSnapshot snapshot;
    bool planned;
  };
  // In UTF-16 units, "Dear Ana, the café " is 19, the emoji sits at 19 and 20, "opens at nine"
  // spans 22 to 34 and the value ends at 36, so {31, 6} reaches 37 and falls past the end.
  const QString value = QStringLiteral("Dear Ana, the café 😀 opens at nine.");
  const Case cases[] = {
      {"unchanged", value, {QStringLiteral("opens at nine"), {22, 13}}, true},
      {"at the very start", value, {QStringLiteral("Dear"), {0, 4}}, true},
      {"to the very end", value, {QStringLiteral("nine."), {31, 5}}, true},
      // The emoji is two units: a range counted in code points lands one unit early.
      {"range in code points", value, {QStringLiteral("opens at nine"), {21, 13}}, false},
      {"emoji selected", value, {QStringLiteral("😀"), {19, 2}}, true},
      {"stale range length", value, {QStringLiteral("opens at nine"), {22, 12}}, false},
      {"negative location", value, {QStringLiteral("Dear"), {-1, 4}}, false},
      {"beyond the end", value, {QStringLiteral("nine.!"), {31, 6}}, false},
      {"text changed meanwhile", QStringLiteral("Dear Ana, the café 😀 opens at ten.."),
       {QStringLiteral("opens at nine"), {22, 13}}, false},
  };
  for (const Case& c : cases) {
    const auto plan = DictationEditSplicePlanner::plan(c.value, c.snapshot, QStringLiteral("rewritten"));
    EXPECT_EQ(plan.has_value(), c.planned) << c.name;
    if (plan) {
      EXPECT_EQ(plan->range, c.snapshot.range) << c.name;
      EXPECT_EQ(plan->replacementText, QStringLiteral("rewritten")) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrin
