#pragma once
// What kind of application receives dictated text, told from its desktop-entry id (the id stands
// where the original has a bundle identifier). The kind picks the style hint of the clean-up and
// edit prompts and the word the dictation events carry.

#include <QString>
#include <optional>

namespace kestrin {

enum class DictationAppCategory { email, chat, codeEditorOrTerminal, unknown };

// The first list that holds the id decides (e-mail, then chat, then code editor or terminal);
// no id, an empty one or one in no list is unknown. Each list keeps the original bundle
// identifiers and adds the desktop-entry ids of the same apps and of their common Linux peers.
// Ids are compared without regard to case ("Alacritty" and "alacritty" are one app), whole and
// untrimmed.
DictationAppCategory dictationAppCategory(const std::optional<QString>& bundleIdentifier);

// The analytics word: "email", "chat", "code_editor_or_terminal" or "unknown".
QString dictationAppCategoryRawValue(DictationAppCategory category);

// The prompts' style hint of the category; unknown has none.
std::optional<QString> dictationAppCategoryStyleHint(DictationAppCategory category);

// Whether the id names a terminal emulator, whose paste key is Control+Shift+V (a subset of the
// code-editor-or-terminal list, compared the same way).
bool dictationAppIsTerminal(const std::optional<QString>& bundleIdentifier);

}  // namespace kestrin
