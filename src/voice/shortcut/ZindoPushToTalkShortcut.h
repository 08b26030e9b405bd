#pragma once
// The two global hold-to-talk shortcuts and what happened to one of them: Control+Alt holds a
// spoken command, Control+Shift a dictation into the focused app.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin {

struct ZindoPushToTalkShortcut {
  enum class ShortcutKind { command, dictation };
  enum class ShortcutTransition { none, pressed, released };

  struct TaggedShortcutTransition {
    ShortcutKind kind = ShortcutKind::command;
    ShortcutTransition transition = ShortcutTransition::none;
    friend bool operator==(const TaggedShortcutTransition&, const TaggedShortcutTransition&) = default;
  };

  // The chords: both are modifiers alone, no ordinary key takes part.
  enum class ShortcutOption { controlOption, controlShift };

  // What kind of keyboard event is decoded; only a change of the held modifiers counts.
  enum class ShortcutEventType { keyDown, keyUp, flagsChanged, other };

  // Modifier bits (KeyboardModifier's): Shift, Control and Alt (the "option" key).
  static constexpr std::uint64_t shiftFlag = 0x20000;
  static constexpr std::uint64_t controlFlag = 0x40000;
  static constexpr std::uint64_t optionFlag = 0x80000;

  static std::string_view name(ShortcutKind kind);
  static std::string_view name(ShortcutTransition transition);

  // The option's modifier set; held when every bit of it is set, whatever else is held.
  static constexpr std::uint64_t modifierOnlyFlags(ShortcutOption option) {
    return option == ShortcutOption::controlOption ? (controlFlag | optionFlag) : (controlFlag | shiftFlag);
  }
  static constexpr ShortcutOption option(ShortcutKind kind) {
    return kind == ShortcutKind::command ? ShortcutOption::controlOption : ShortcutOption::controlShift;
  }
  // The words on the key caps the interface draws for the option, left to right (the keys of a PC
  // keyboard: the command chord is Control+Alt).
  static std::array<std::string_view, 2> keyCapsuleLabels(ShortcutOption option);

  static bool isShortcutStillHeld(std::uint64_t modifierFlags, ShortcutOption option) {
    const std::uint64_t mask = modifierOnlyFlags(option);
    return (modifierFlags & mask) == mask;
  }

  // One option's candidate: pressed when it became held, released when it stopped being held.
  static ShortcutTransition shortcutTransition(ShortcutEventType type, std::uint16_t keyCode,
                                               std::uint64_t modifierFlags, bool wasShortcutPreviouslyPressed,
                                               ShortcutOption option);
  // A press never starts while the other shortcut is held; when one event completes both chords
  // the command wins. Releases always pass.
  static std::pair<ShortcutTransition, ShortcutTransition> disambiguateTransitions(
      ShortcutTransition command, ShortcutTransition dictation, bool wasCommandShortcutPressed,
      bool wasDictationShortcutPressed);
  // At most two entries, the command's first; none of them is `none`.
  static std::vector<TaggedShortcutTransition> taggedShortcutTransitions(ShortcutEventType type, std::uint16_t keyCode,
                                                                         std::uint64_t modifierFlags,
                                                                         bool wasCommandShortcutPressed,
                                                                         bool wasDictationShortcutPressed);
};

}  // namespace kestrin
