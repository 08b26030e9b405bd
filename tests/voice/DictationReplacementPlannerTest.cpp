// Where the raw transcript is found again: directly before the caret, nowhere else.

#include <gtest/gtest.h>

#include "support/QtPrinting.h"
#include "voice/dictation/DictationReplacementPlanner.h"

namespace kestrin {
namespace {

// A plan exists only when the raw text fills exactly the units that end at the caret. The range
// starts at caret minus the raw length. For example, a caret of 17 with the 11-unit raw text gives
// the range {6, 11}.
TEST(DictationReplacementPlannerTest, FindsTheRawTextOnlyRightBeforeTheCaret) {
  struct Case {
    const char* name;
    QString value;
    std::optional<qsizetype> caret;
    QString raw;
    QString cleaned;
    // Nullopt means no plan is expected. Otherwise this is the start and length, in UTF-16 units,
    // of the text to replace.
    std::optional<DictationSelectionSnapshot::Range> range;
  };
  const QString raw = QStringLiteral("hello world");  // 11 units
  // There is no plan when the raw text is empty, when cleaned equals raw, or when there is no
  // caret. There is also none when the caret is past the value or smaller than the raw length: for
  // example, 10 is less than 11, so no start exists.
  const Case cases[] = {
      {"pasted at the end of six units", QStringLiteral("Note: hello world"), 17, raw, QStringLiteral("Hello, world."),
       DictationSelectionSnapshot::Range{6, 11}},
      {"pasted in the middle", QStringLiteral("Note: hello world and more"), 17, raw, QStringLiteral("Hello, world."),
       DictationSelectionSnapshot::Range{6, 11}},
      {"the whole field", raw, 11, raw, QStringLiteral("Hello, world."), DictationSelectionSnapshot::Range{0, 11}},
      {"cleaned equals raw", QStringLiteral("Note: hello world"), 17, raw, raw, std::nullopt},
      {"no caret (a selection)", QStringLiteral("Note: hello world"), std::nullopt, raw, QStringLiteral("x"), std::nullopt},
      {"one more character typed", QStringLiteral("Note: hello worlds"), 18, raw, QStringLiteral("x"), std::nullopt},
      {"caret moved away", QStringLiteral("Note: hello world"), 5, raw, QStringLiteral("x"), std::nullopt},
      {"raw text elsewhere only", QStringLiteral("hello world is here"), 19, raw, QStringLiteral("x"), std::nullopt},
      {"caret beyond the value", QStringLiteral("Note: hello world"), 18, raw, QStringLiteral("x"), std::nullopt},
      {"empty raw text", QStringLiteral("Note"), 4, QString(), QStringLiteral("x"), std::nullopt},
      {"caret before the raw length", QStringLiteral("hello world"), 10, raw, QStringLiteral("x"), std::nullopt},
      // UTF-16 units: the emoji before the raw text counts two.
      {"after an emoji", QStringLiteral("😀 ça va"), 8, QStringLiteral("ça va"), QStringLiteral("Ça va."),
       DictationSelectionSnapshot::Range{3, 5}},
      {"an emoji in the raw text", QStringLiteral("Hi 👍🏽"), 7, QStringLiteral("👍🏽"), QStringLiteral("thumbs up"),
       DictationSelectionSnapshot::Range{3, 4}},
  };
  // Each case asserts the presence of a plan before reading it, so a missing plan cannot be
  // dereferenced below.
  for (const Case& c : cases) {
    const auto plan = DictationReplacementPlanner::plan(c.value, c.caret, c.raw, c.cleaned);
    ASSERT_EQ(plan.has_value(), c.range.has_value()) << c.name;
    if (plan) {
      // For the thumbs-up case, "Hi " is 3 units and the emoji with its skin tone is 4, so the
      // caret at 7 gives {3, 4}.
      EXPECT_EQ(plan->range, *c.range) << c.name;
      // The replacement is always the cleaned text, passed through unchanged.
      EXPECT_EQ(plan->replacementText, c.cleaned) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrin
