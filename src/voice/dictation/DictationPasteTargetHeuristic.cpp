/*
 * Holds the two AX role lists and the paste decision that consults them through a fixed order of
 * checks.
 */
#include "voice/dictation/DictationPasteTargetHeuristic.h"

namespace kestrin::DictationPasteTargetHeuristic {

const QStringList clearlyEditableRoles = {"AXTextField", "AXTextArea", "AXComboBox",
                                          "AXSearchField", "AXWebArea", "AXScrollArea"};

const QStringList clearlyNonEditableRoles = {
    "AXApplication", "AXWindow",        "AXImage",    "AXToolbar",   "AXMenuBar",  "AXMenu",
    "AXMenuItem",    "AXButton",        "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXSlider",
    "AXTable",       "AXOutline",       "AXList",     "AXBrowser",   "AXGrid",     "AXSplitter",
    "AXTabGroup",    "AXProgressIndicator", "AXBusyIndicator", "AXColorWell", "AXDockItem"};

bool shouldAttemptPaste(const std::optional<QString>& role, bool selectedTextSettable, bool valueSettable,
                        bool hasFocusedElement) {
  // The order matters: a settable selection or value overrides a non-editable role, and the
  // editable list is checked first. Example: AXButton with valueSettable gives true, AXButton with
  // nothing settable gives false, and AXLink gives true as unknown.
  if (!hasFocusedElement) return true;
  if (selectedTextSettable || valueSettable) return true;
  if (!role) return true;
  if (clearlyEditableRoles.contains(*role, Qt::CaseSensitive)) return true;
  if (clearlyNonEditableRoles.contains(*role, Qt::CaseSensitive)) return false;
  return true;
}

}  // namespace kestrin::DictationPasteTargetHeuristic
