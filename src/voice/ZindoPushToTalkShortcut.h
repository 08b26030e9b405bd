#pragma once
// The two global hold-to-talk shortcuts and what happened to one of them: Control+Alt holds a
// spoken command, Control+Shift a dictation into the focused app.

#include <string_view>

namespace kestrin {

struct ZindoPushToTalkShortcut {
  enum class ShortcutKind { command, dictation };
  enum class ShortcutTransition { none, pressed, released };

  struct TaggedShortcutTransition {
    ShortcutKind kind = ShortcutKind::command;
    ShortcutTransition transition = ShortcutTransition::none;
    friend bool operator==(const TaggedShortcutTransition&, const TaggedShortcutTransition&) = default;
  };

  static std::string_view name(ShortcutKind kind);
  static std::string_view name(ShortcutTransition transition);
};

}  // namespace kestrin
