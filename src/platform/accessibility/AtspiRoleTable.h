#pragma once
// How AT-SPI's vocabulary maps onto the AX names the snapshot text and the agent's prompts use:
// roles, action names, and the error numbers of failed calls.

#include <QString>
#include <optional>

#include "platform/accessibility/DesktopElementAction.h"

namespace kestrin::atspi_table {

// The AX role for an AT-SPI role (AtspiRole values). The parent's role decides menu bar items:
// Qt puts "menu item" > "popup menu" under a menu bar, GTK puts "menu" there directly; both are
// the bar's items. Multi-line text is a text area, single-line a text field. An editable paragraph
// (a word processor's document, paragraph by paragraph) is a text area too: as a group it would
// get no line while it is empty, and a new document could not be written into.
QString axRole(int atspiRole, std::optional<int> parentAtspiRole, bool multiLine, bool editable = false);

// The toolkit's action name as a snapshot action: click/activate/press/toggle -> press,
// ShowMenu -> showMenu, open -> open. Names are compared without regard to case.
std::optional<DesktopElementAction> actionForName(const QString& atspiActionName);

// The AX error number for a failed call, from the D-Bus error text libatspi passes on.
int axErrorFor(const QString& errorMessage);

// True when the error says the application did not answer in time.
bool isTimeout(const QString& errorMessage);

// Strings read from applications are capped: a text area may hold megabytes.
inline constexpr int kMaxStringChars = 4096;
QString capString(QString s);

// Whether the role names a top-level window (an active one counts as focused).
bool isWindowRole(int atspiRole);

// Menu entries: a numeric value on them (LibreOffice gives one) is no value for the snapshot.
bool isMenuEntryRole(const QString& axRole);

}  // namespace kestrin::atspi_table
