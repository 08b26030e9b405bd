// Which presses and releases one keyboard event gives, for both shortcuts at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voice/shortcut/ZindoPushToTalkShortcut.h"

namespace kestrin {
namespace {

using S = ZindoPushToTalkShortcut;
using T = S::TaggedShortcutTransition;
// Extra modifier bits that belong to neither chord; the command chord is control plus option
// (kAlt), and dictation is control plus shift.
constexpr std::uint64_t kShift = S::shiftFlag, kControl = S::controlFlag, kAlt = S::optionFlag;
constexpr std::uint64_t kSuper = 0x100000, kCapsLock = 0x10000;
// Expected tagged transitions; when one event yields two, the table expects command's before
// dictation's.
constexpr T cmdPressed{S::ShortcutKind::command, S::ShortcutTransition::pressed};
constexpr T cmdReleased{S::ShortcutKind::command, S::ShortcutTransition::released};
constexpr T dicPressed{S::ShortcutKind::dictation, S::ShortcutTransition::pressed};
constexpr T dicReleased{S::ShortcutKind::dictation, S::ShortcutTransition::released};

// Joins each transition's kind and transition names, ending each with "; ", so a failing case
// prints what was actually returned.
std::string describe(const std::vector<T>& transitions) {
  std::string text;
  for (const T& t : transitions) text += std::string(S::name(t.kind)) + " " + std::string(S::name(t.transition)) + "; ";
  return text;
}

TEST(ZindoPushToTalkShortcutTest, FlagsChangedTable) {
  struct Case {
    bool commandHeld, dictationHeld, commandBefore, dictationBefore;
    std::vector<T> expected;
  };
  // All 16 combinations of held-now and active-before: a press is reported only when neither
  // shortcut was active, command wins when both chords appear from idle, and a shortcut that was
  // active and is no longer held gives a release.
  const Case cases[] = {
      {false, false, false, false, {}},
      {false, false, false, true, {dicReleased}},
      {false, false, true, false, {cmdReleased}},
      {false, false, true, true, {cmdReleased, dicReleased}},
      {true, false, false, false, {cmdPressed}},
      {true, false, false, true, {dicReleased}},
      {true, false, true, false, {}},
      {true, false, true, true, {dicReleased}},
      {false, true, false, false, {dicPressed}},
      {false, true, false, true, {}},
      {false, true, true, false, {cmdReleased}},
      {false, true, true, true, {cmdReleased}},
      {true, true, false, false, {cmdPressed}},
      {true, true, false, true, {}},
      {true, true, true, false, {}},
      {true, true, true, true, {}},
  };
  for (const Case& c : cases) {
    std::uint64_t flags = 0;
    // Both flags true gives control, option and shift together, which contains both chords.
    if (c.commandHeld) flags |= kControl | kAlt;
    if (c.dictationHeld) flags |= kControl | kShift;
    // Key code 0: for flagsChanged the outcome in this table depends only on the flags and the
    // before states.
    const auto got =
        S::taggedShortcutTransitions(S::ShortcutEventType::flagsChanged, 0, flags, c.commandBefore, c.dictationBefore);
    EXPECT_EQ(got, c.expected) << "C=" << c.commandHeld << " D=" << c.dictationHeld << " before " << c.commandBefore
                               << c.dictationBefore << ": " << describe(got);
  }
}

// Key down, key up and other events give nothing, even when the chord bits are set or a held
// command has lost its bits.
TEST(ZindoPushToTalkShortcutTest, OnlyModifierChangesCount) {
  for (auto type : {S::ShortcutEventType::keyDown, S::ShortcutEventType::keyUp, S::ShortcutEventType::other}) {
    EXPECT_TRUE(S::taggedShortcutTransitions(type, 38, kControl | kAlt, false, false).empty());
    EXPECT_TRUE(S::taggedShortcutTransitions(type, 38, 0, true, false).empty());
  }
}

// A chord counts as held when its bits are all present, whatever else is set; control alone or
// option plus shift matches neither.
TEST(ZindoPushToTalkShortcutTest, ExtraModifiersDoNotMatter) {
  struct Case {
    std::uint64_t flags;
    bool commandHeld, dictationHeld;
  };
  const Case cases[] = {
      {kControl | kAlt | kSuper, true, false},
      {kControl | kAlt | kCapsLock, true, false},
      {kControl | kAlt | kShift, true, true},
      {kControl | kShift | kCapsLock | kSuper, false, true},
      {kControl, false, false},
      {kAlt | kShift, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S::isShortcutStillHeld(c.flags, S::ShortcutOption::controlOption), c.commandHeld) << c.flags;
    EXPECT_EQ(S::isShortcutStillHeld(c.flags, S::ShortcutOption::controlShift), c.dictationHeld) << c.flags;
  }
  // Dropping the extra key while the chord stays held sends nothing.
  EXPECT_TRUE(S::taggedShortcutTransitions(S::ShortcutEventType::flagsChanged, 0, kControl | kAlt, true, false).empty());
}

// Labels come in chord order, control first, so index 0 is "ctrl" and index 1 is "alt".
TEST(ZindoPushToTalkShortcutTest, KeyCapsOfTheCommandChord) {
  const auto caps = S::keyCapsuleLabels(S::ShortcutOption::controlOption);
  EXPECT_EQ(caps[0], "ctrl");
  EXPECT_EQ(caps[1], "alt");
}

}  // namespace
}  // namespace kestrin
