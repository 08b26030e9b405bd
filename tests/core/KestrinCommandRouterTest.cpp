/*
 * Checks how KestrinCommandRouter turns spoken or typed text into a KestrinCommandAction. Routing
 * tries ordered rules: screen phrases and deictic questions first, then "status", diff words, test
 * requests, questions, desktop actions and workspace writes. Anything else falls back to a
 * read-only Codex request. The parameterized table pins that order with near-miss phrases. The
 * other tests cover blank input, the trimmed payload, repeated prefix removal in normalizeCommand,
 * the token splitter, and each action's label and workspace need.
 */
#include <gtest/gtest.h>

#include "core/requests/KestrinCommandRouter.h"

namespace kestrin {
namespace {

using Kind = KestrinCommandAction::Kind;

// One table row: the raw input and the kind route must return for it.
struct RouteCase {
  const char* input;
  Kind kind;
};

// Lets gtest name a failing row by its quoted input instead of printing raw struct bytes.
std::ostream& operator<<(std::ostream& os, const RouteCase& c) { return os << '"' << c.input << '"'; }

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

// On a mismatch the chosen action's debug label is printed, showing which rule fired instead.
TEST_P(RouteTable, ClassifiesByTheFirstRuleThatHolds) {
  const RouteCase& c = GetParam();
  const KestrinCommandAction action = KestrinCommandRouter::route(QString::fromUtf8(c.input));
  EXPECT_EQ(action.kind(), c.kind) << action.debugLabel().toStdString();
}

// Each row is a near miss for a nearby rule. "What is this code doing" and "thisthing" are
// read-only, so "this" must end the question. "statuses of the diff" is status because status is
// checked before diff. "run the tests and show changes" is a diff because diff words come before
// tests. "latest" and "testing" do not count as tests. "Can we open Safari?" is a question, but
// "Is Safari open" is a desktop action. "search" counts as fourth token, not sixth, and "refactor"
// does not count as fifth.
INSTANTIATE_TEST_SUITE_P(
    Phrases, RouteTable,
    ::testing::Values(
        // Screen phrases and deictic questions come first, before every other rule.
        RouteCase{"Take a screenshot", Kind::codexScreen},
        RouteCase{"look at my screen and fix the bug", Kind::codexScreen},
        RouteCase{"What's on my screen, and the status?", Kind::codexScreen},
        RouteCase{"use the visual context", Kind::codexScreen},
        RouteCase{"What is this?", Kind::codexScreen},
        RouteCase{"Tell me, what's that.", Kind::codexScreen},
        RouteCase{"  is this right?!  ", Kind::codexScreen},
        RouteCase{"please explain that paragraph", Kind::codexScreen},
        RouteCase{"Summarise this", Kind::codexScreen},
        RouteCase{"What is this code doing", Kind::codexReadOnly},
        RouteCase{"so what is thisthing", Kind::codexReadOnly},
        // "status" anywhere, then diff words (also inside longer words), then tests.
        RouteCase{"What is the status", Kind::gitStatus},
        RouteCase{"show git status", Kind::gitStatus},
        RouteCase{"statuses of the diff", Kind::gitStatus},
        RouteCase{"What's the difference between A and B", Kind::gitDiff},
        RouteCase{"what changed today", Kind::gitDiff},
        RouteCase{"run the tests and show changes", Kind::gitDiff},
        RouteCase{"test", Kind::runTests},
        RouteCase{"tests", Kind::runTests},
        RouteCase{"tests please", Kind::runTests},
        RouteCase{"please run tests", Kind::runTests},
        RouteCase{"Could you run test suite", Kind::runTests},
        RouteCase{"latest news", Kind::codexReadOnly},
        RouteCase{"testing the waters", Kind::codexReadOnly},
        // Questions: a question word, or an auxiliary alone or followed by a subject word.
        RouteCase{"why is the build slow", Kind::codexReadOnly},
        RouteCase{"is", Kind::codexReadOnly},
        RouteCase{"Can we open Safari?", Kind::codexReadOnly},
        RouteCase{"should I delete the cache", Kind::codexReadOnly},
        RouteCase{"Is Safari open", Kind::codexDesktopAction},
        RouteCase{"do delete the cache", Kind::codexWorkspaceWrite},
        // Desktop actions: phrases anywhere, or a listed word among the first four tokens.
        RouteCase{"Can you open Safari", Kind::codexDesktopAction},
        RouteCase{"Hey Kestrin, open Safari", Kind::codexDesktopAction},
        RouteCase{"Scroll down", Kind::codexDesktopAction},
        RouteCase{"search for flights", Kind::codexDesktopAction},
        RouteCase{"I want to search", Kind::codexDesktopAction},
        RouteCase{"I really want to now search", Kind::codexReadOnly},
        RouteCase{"double-click the icon", Kind::codexDesktopAction},
        RouteCase{"go to system settings", Kind::codexDesktopAction},
        RouteCase{"relaunching things is fun", Kind::codexDesktopAction},
        // Workspace writes: a listed word among the first four tokens, or "set up".
        RouteCase{"Please fix the login form", Kind::codexWorkspaceWrite},
        RouteCase{"Add a README", Kind::codexWorkspaceWrite},
        RouteCase{"Let's set up the project", Kind::codexWorkspaceWrite},
        RouteCase{"we should probably really refactor it", Kind::codexReadOnly},
        RouteCase{"I would like you to rename the module", Kind::codexWorkspaceWrite},
        // Nothing matched.
        RouteCase{"tell me a joke", Kind::codexReadOnly},
        RouteCase{"please", Kind::codexReadOnly}));

// Null input, spaces, mixed tabs and line breaks, and the ideographic space U+3000 all count as
// blank. So trimming goes beyond ASCII whitespace, and each case must equal the same unsupported
// action and message.
TEST(KestrinCommandRouter, BlankInputIsRefused) {
  for (const QString& input : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\r\n "), QStringLiteral("\u3000")}) {
    const KestrinCommandAction action = KestrinCommandRouter::route(input);
    EXPECT_EQ(action, KestrinCommandAction::unsupported(QStringLiteral("I didn't catch a command.")));
  }
}

// Codex actions carry the input with only its outer whitespace removed, keeping its case and
// wording. Git actions carry nothing, and "Git Status" still matches despite its capitals.
TEST(KestrinCommandRouter, PayloadIsTheTrimmedTextAsTyped) {
  EXPECT_EQ(KestrinCommandRouter::route(QStringLiteral("  Please fix the login form\n")),
            KestrinCommandAction::codexWorkspaceWrite(QStringLiteral("Please fix the login form")));
  EXPECT_EQ(KestrinCommandRouter::route(QStringLiteral("\tHey Kestrin, open Safari ")),
            KestrinCommandAction::codexDesktopAction(QStringLiteral("Hey Kestrin, open Safari")));
  EXPECT_EQ(KestrinCommandRouter::route(QStringLiteral("What is this?")),
            KestrinCommandAction::codexScreen(QStringLiteral("What is this?")));
  EXPECT_EQ(KestrinCommandRouter::route(QStringLiteral("Git Status")), KestrinCommandAction::gitStatus());
}

// The input is already lowercase. A prefix is removed only when exactly one space follows it, and
// removal repeats. "please can you open safari" loses both prefixes. "please" alone and
// "pleasefix" keep theirs. In "please  fix it" one space goes and the second stays. "can we" is
// not removed, which lets later question detection still see it.
TEST(KestrinCommandRouter, NormalizationRemovesPrefixesRepeatedly) {
  struct Case {
    const char* lowered;
    const char* normalized;
  };
  const Case cases[] = {
      {"please can you open safari", "open safari"},
      {"hey kestrin please could you i need you to fix it", "fix it"},
      {"hey kestrin, open safari", "kestrin, open safari"},
      {"can we open safari?", "can we open safari?"},
      {"please", "please"},
      {"please  fix it", " fix it"},
      {"pleasefix it", "pleasefix it"},
      // A combining mark on the space makes it another character: no prefix.
      {"please \u0301fix", "please \u0301fix"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KestrinCommandRouter::normalizeCommand(QString::fromUtf8(c.lowered)), QString::fromUtf8(c.normalized))
        << c.lowered;
  }
}

// Any character that is not a letter, mark or digit separates tokens. So the apostrophe splits
// "what's", hyphens and underscores split too, and the emoji vanishes. A combining accent stays
// inside its word, and pure punctuation gives an empty list.
TEST(KestrinCommandRouter, TokensSplitAtEverythingButLettersMarksAndDigits) {
  EXPECT_EQ(KestrinCommandRouter::tokens(QStringLiteral("what's on")), (QStringList{"what", "s", "on"}));
  EXPECT_EQ(KestrinCommandRouter::tokens(QStringLiteral("  a--b_c 42 ")), (QStringList{"a", "b", "c", "42"}));
  EXPECT_EQ(KestrinCommandRouter::tokens(QString::fromUtf8("cafe\u0301 \U0001F600 na\u00efve")),
            (QStringList{QString::fromUtf8("cafe\u0301"), QString::fromUtf8("na\u00efve")}));
  EXPECT_TRUE(KestrinCommandRouter::tokens(QStringLiteral("?!")).isEmpty());
}

// In this table, only desktop actions and unsupported commands work without a workspace. Screen
// requests need one, like the other Codex and git actions.
TEST(KestrinCommandAction, LabelsAndWorkspaceNeed) {
  struct Case {
    KestrinCommandAction action;
    const char* label;
    bool requiresWorkspace;
  };
  const Case cases[] = {
      {KestrinCommandAction::codexReadOnly("x"), "Codex read-only", true},
      {KestrinCommandAction::codexWorkspaceWrite("x"), "Codex workspace write", true},
      {KestrinCommandAction::codexScreen("x"), "Codex screen request", true},
      {KestrinCommandAction::codexDesktopAction("x"), "Codex desktop action", false},
      {KestrinCommandAction::unsupported("x"), "Unsupported command", false},
      {KestrinCommandAction::gitStatus(), "Git status", true},
      {KestrinCommandAction::gitDiff(), "Git diff", true},
      {KestrinCommandAction::runTests(), "Run tests", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.action.debugLabel(), QString::fromUtf8(c.label));
    EXPECT_EQ(c.action.requiresWorkspace(), c.requiresWorkspace) << c.label;
  }
}

}  // namespace
}  // namespace kestrin
