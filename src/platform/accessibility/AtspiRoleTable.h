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

// Whether an element is a top-level window (an active one counts as focused): a window role on a
// child of the application. Qt gives framed widgets inside a window the frame role too; those are
// not windows, and may hold the keyboard focus themselves. An unknown parent counts as the
// application.
bool isWindowRole(int atspiRole, std::optional<int> parentAtspiRole);

// Elements whose number is what a person reads off them: sliders, spin buttons, progress and level
// bars, scroll bars. Elsewhere a number from the Value interface is only a stand-in (LibreOffice
// gives its push buttons, separators, panels and menu entries 0; GTK 4 a scroll bar's filler, gedit
// a split pane's divider position) and is no value for the snapshot.
bool showsNumericValue(const QString& axRole);

}  // namespace kestrin::atspi_table
