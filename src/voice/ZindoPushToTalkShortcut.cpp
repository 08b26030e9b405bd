/*
 * Turns shortcut kinds and transitions into fixed lower-case names.
 */
#include "voice/ZindoPushToTalkShortcut.h"

namespace kestrin {

std::string_view ZindoPushToTalkShortcut::name(ShortcutKind kind) {
  // Any value other than command, including one outside the enum, is named dictation.
  return kind == ShortcutKind::command ? "command" : "dictation";
}

std::string_view ZindoPushToTalkShortcut::name(ShortcutTransition transition) {
  switch (transition) {
    case ShortcutTransition::none: return "none";
    case ShortcutTransition::pressed: return "pressed";
    case ShortcutTransition::released: return "released";
  }
  return "none";
}

}  // namespace kestrin
