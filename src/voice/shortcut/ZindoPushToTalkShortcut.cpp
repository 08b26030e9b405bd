/*
 * Decodes modifier masks into shortcut transitions without keeping state: the caller stores the
 * pressed flags and passes them back with each mask. shortcutTransition compares one chord's held
 * state with its stored flag. disambiguateTransitions drops presses that would overlap the other
 * shortcut. taggedShortcutTransitions runs both chords through these two steps and keeps only real
 * changes, command first.
 */
#include "voice/shortcut/ZindoPushToTalkShortcut.h"

namespace kestrin {

std::string_view ZindoPushToTalkShortcut::name(ShortcutKind kind) {
  // Any kind other than command reads as dictation.
  return kind == ShortcutKind::command ? "command" : "dictation";
}

std::string_view ZindoPushToTalkShortcut::name(ShortcutTransition transition) {
  switch (transition) {
    case ShortcutTransition::none: return "none";
    case ShortcutTransition::pressed: return "pressed";
    case ShortcutTransition::released: return "released";
  }
  // Reached only for a value outside the three enumerators, which then reads as "none".
  return "none";
}

std::array<std::string_view, 2> ZindoPushToTalkShortcut::keyCapsuleLabels(ShortcutOption option) {
  if (option == ShortcutOption::controlOption) return {"ctrl", "alt"};
  // Every option other than controlOption gets the Control+Shift labels.
  return {"ctrl", "shift"};
}

ZindoPushToTalkShortcut::ShortcutTransition ZindoPushToTalkShortcut::shortcutTransition(
    ShortcutEventType type, std::uint16_t /*keyCode*/, std::uint64_t modifierFlags, bool wasShortcutPreviouslyPressed,
    ShortcutOption option) {
  // Both chords are modifiers alone, so key-down, key-up and other events never change one, and
  // the key code is ignored.
  if (type != ShortcutEventType::flagsChanged) return ShortcutTransition::none;
  const bool held = isShortcutStillHeld(modifierFlags, option);
  if (held && !wasShortcutPreviouslyPressed) return ShortcutTransition::pressed;
  // Example with the flag set: a mask of Control alone (0x40000) lacks Alt, so controlOption
  // reports released. The same mask with the flag clear reports none.
  if (!held && wasShortcutPreviouslyPressed) return ShortcutTransition::released;
  return ShortcutTransition::none;
}

std::pair<ZindoPushToTalkShortcut::ShortcutTransition, ZindoPushToTalkShortcut::ShortcutTransition>
ZindoPushToTalkShortcut::disambiguateTransitions(ShortcutTransition command, ShortcutTransition dictation,
                                                 bool wasCommandShortcutPressed, bool wasDictationShortcutPressed) {
  // Control+Alt+Shift arriving in one mask completes both chords; command's press passes and
  // dictation's is dropped. Dictation also cannot start while command was already held.
  if (dictation == ShortcutTransition::pressed && (wasCommandShortcutPressed || command == ShortcutTransition::pressed)) {
    dictation = ShortcutTransition::none;
  }
  // Command cannot start over a held dictation. Releases of either shortcut pass through
  // unchanged.
  if (command == ShortcutTransition::pressed && wasDictationShortcutPressed) command = ShortcutTransition::none;
  return {command, dictation};
}

std::vector<ZindoPushToTalkShortcut::TaggedShortcutTransition> ZindoPushToTalkShortcut::taggedShortcutTransitions(
    ShortcutEventType type, std::uint16_t keyCode, std::uint64_t modifierFlags, bool wasCommandShortcutPressed,
    bool wasDictationShortcutPressed) {
  const auto [command, dictation] = disambiguateTransitions(
      shortcutTransition(type, keyCode, modifierFlags, wasCommandShortcutPressed, ShortcutOption::controlOption),
      shortcutTransition(type, keyCode, modifierFlags, wasDictationShortcutPressed, ShortcutOption::controlShift),
      wasCommandShortcutPressed, wasDictationShortcutPressed);
  std::vector<TaggedShortcutTransition> result;
  if (command != ShortcutTransition::none) result.push_back({ShortcutKind::command, command});
  if (dictation != ShortcutTransition::none) result.push_back({ShortcutKind::dictation, dictation});
  return result;
}

}  // namespace kestrin
