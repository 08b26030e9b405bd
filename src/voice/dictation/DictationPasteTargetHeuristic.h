#pragma once
// Whether pasting into the focused element is worth trying, from its AX role and whether its
// selected text or value can be set. Only an element that clearly takes no text is skipped.

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrin::DictationPasteTargetHeuristic {

// Roles that take text.
extern const QStringList clearlyEditableRoles;
// Roles that take no text unless they say their selected text or value can be set.
extern const QStringList clearlyNonEditableRoles;

// Role names are compared exactly. No focused element, a settable selection or value, no role,
// an editable role or an unknown role: yes. A non-editable role with nothing settable: no.
bool shouldAttemptPaste(const std::optional<QString>& role, bool selectedTextSettable, bool valueSettable,
                        bool hasFocusedElement);

}  // namespace kestrin::DictationPasteTargetHeuristic
