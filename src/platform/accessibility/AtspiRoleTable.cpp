/*
 * Translates AT-SPI roles, action names and D-Bus error texts into the AX vocabulary, and caps
 * strings read from applications. axRole first applies rules that depend on the parent role or on
 * text states, and only then looks the role up in a table built once on first use; any role
 * outside that table becomes AXUnknown. The error and action matchers work on plain substrings and
 * exact names, so the wording libatspi passes on decides their result. showsNumericValue takes
 * axRole's output rather than an AT-SPI role.
 */
#include "platform/accessibility/AtspiRoleTable.h"

#include <atspi/atspi.h>

#include <unordered_map>

#include "platform/accessibility/AXErrorCode.h"
#include "support/Text.h"

namespace kestrin::atspi_table {

namespace {

// Built on the first call and kept for the rest of the program; C++ makes that first
// initialisation thread-safe. Several AT-SPI roles share one AX name, so the mapping is many to
// one and cannot be turned around.
const std::unordered_map<int, const char*>& roleTable() {
  static const std::unordered_map<int, const char*> table = {
      {ATSPI_ROLE_APPLICATION, "AXApplication"},
      {ATSPI_ROLE_FRAME, "AXWindow"},
      {ATSPI_ROLE_WINDOW, "AXWindow"},
      {ATSPI_ROLE_DIALOG, "AXWindow"},
      {ATSPI_ROLE_ALERT, "AXWindow"},
      {ATSPI_ROLE_FILE_CHOOSER, "AXWindow"},
      {ATSPI_ROLE_COLOR_CHOOSER, "AXWindow"},
      {ATSPI_ROLE_FONT_CHOOSER, "AXWindow"},
      {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
      {ATSPI_ROLE_MENU, "AXMenu"},
      {ATSPI_ROLE_POPUP_MENU, "AXMenu"},
      {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
      {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
      {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton"},
      {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
      {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
      {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton"},
      {ATSPI_ROLE_TEXT, "AXTextField"},
      {ATSPI_ROLE_ENTRY, "AXTextField"},
      {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
      {ATSPI_ROLE_EDITBAR, "AXTextField"},
      {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
      {ATSPI_ROLE_TERMINAL, "AXTextArea"},
      {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea"},
      {ATSPI_ROLE_DOCUMENT_FRAME, "AXGroup"},
      {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
      {ATSPI_ROLE_DOCUMENT_EMAIL, "AXWebArea"},
      {ATSPI_ROLE_DOCUMENT_SPREADSHEET, "AXTable"},
      {ATSPI_ROLE_DOCUMENT_PRESENTATION, "AXGroup"},
      {ATSPI_ROLE_LABEL, "AXStaticText"},
      {ATSPI_ROLE_STATIC, "AXStaticText"},
      {ATSPI_ROLE_ACCELERATOR_LABEL, "AXStaticText"},
      {ATSPI_ROLE_CAPTION, "AXStaticText"},
      {ATSPI_ROLE_HEADING, "AXHeading"},
      {ATSPI_ROLE_LINK, "AXLink"},
      {ATSPI_ROLE_IMAGE, "AXImage"},
      {ATSPI_ROLE_ICON, "AXImage"},
      {ATSPI_ROLE_DESKTOP_ICON, "AXImage"},
      {ATSPI_ROLE_IMAGE_MAP, "AXImage"},
      {ATSPI_ROLE_ANIMATION, "AXImage"},
      {ATSPI_ROLE_LIST, "AXList"},
      {ATSPI_ROLE_LIST_BOX, "AXList"},
      {ATSPI_ROLE_LIST_ITEM, "AXRow"},
      {ATSPI_ROLE_TABLE, "AXTable"},
      {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
      {ATSPI_ROLE_TREE, "AXOutline"},
      {ATSPI_ROLE_TREE_ITEM, "AXRow"},
      {ATSPI_ROLE_TABLE_ROW, "AXRow"},
      {ATSPI_ROLE_TABLE_CELL, "AXCell"},
      {ATSPI_ROLE_COLUMN_HEADER, "AXCell"},
      {ATSPI_ROLE_ROW_HEADER, "AXCell"},
      {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXCell"},
      {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell"},
      {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
      {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
      {ATSPI_ROLE_SLIDER, "AXSlider"},
      {ATSPI_ROLE_DIAL, "AXSlider"},
      {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
      {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator"},
      {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup"},
      {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
      {ATSPI_ROLE_PAGE_TAB, "AXRadioButton"},
      {ATSPI_ROLE_TOOL_TIP, "AXHelpTag"},
      {ATSPI_ROLE_DATE_EDITOR, "AXDateField"},
      {ATSPI_ROLE_CALENDAR, "AXGroup"},
      {ATSPI_ROLE_PANEL, "AXGroup"},
      {ATSPI_ROLE_FILLER, "AXGroup"},
      {ATSPI_ROLE_SECTION, "AXGroup"},
      {ATSPI_ROLE_FORM, "AXGroup"},
      {ATSPI_ROLE_GROUPING, "AXGroup"},
      {ATSPI_ROLE_PARAGRAPH, "AXGroup"},
      {ATSPI_ROLE_HEADER, "AXGroup"},
      {ATSPI_ROLE_FOOTER, "AXGroup"},
      {ATSPI_ROLE_STATUS_BAR, "AXGroup"},
      {ATSPI_ROLE_INFO_BAR, "AXGroup"},
      {ATSPI_ROLE_NOTIFICATION, "AXGroup"},
      {ATSPI_ROLE_INTERNAL_FRAME, "AXGroup"},
      {ATSPI_ROLE_LAYERED_PANE, "AXGroup"},
      {ATSPI_ROLE_ROOT_PANE, "AXGroup"},
      {ATSPI_ROLE_GLASS_PANE, "AXGroup"},
      {ATSPI_ROLE_OPTION_PANE, "AXGroup"},
      {ATSPI_ROLE_DIRECTORY_PANE, "AXGroup"},
      {ATSPI_ROLE_VIEWPORT, "AXGroup"},
      {ATSPI_ROLE_EMBEDDED, "AXGroup"},
      {ATSPI_ROLE_CANVAS, "AXGroup"},
      {ATSPI_ROLE_DRAWING_AREA, "AXGroup"},
      {ATSPI_ROLE_DESKTOP_FRAME, "AXGroup"},
      {ATSPI_ROLE_ARTICLE, "AXGroup"},
      {ATSPI_ROLE_LANDMARK, "AXGroup"},
      {ATSPI_ROLE_BLOCK_QUOTE, "AXGroup"},
      {ATSPI_ROLE_TITLE_BAR, "AXGroup"},
      {ATSPI_ROLE_PAGE, "AXGroup"},
      // Separators, redundant and unknown objects carry nothing for the agent: unlisted.
      {ATSPI_ROLE_SEPARATOR, "AXUnknown"},
      {ATSPI_ROLE_REDUNDANT_OBJECT, "AXUnknown"},
      {ATSPI_ROLE_UNKNOWN, "AXUnknown"},
      {ATSPI_ROLE_INVALID, "AXUnknown"},
      {ATSPI_ROLE_EXTENDED, "AXUnknown"},
  };
  return table;
}

}  // namespace

QString axRole(int atspiRole, std::optional<int> parentAtspiRole, bool multiLine, bool editable) {
  // An empty optional never equals a role, so without a known parent this rule is skipped. It
  // comes before the table, which would give a menu or menu item under a menu bar AXMenu or
  // AXMenuItem.
  if (parentAtspiRole == ATSPI_ROLE_MENU_BAR &&
      (atspiRole == ATSPI_ROLE_MENU || atspiRole == ATSPI_ROLE_MENU_ITEM || atspiRole == ATSPI_ROLE_POPUP_MENU)) {
    return QStringLiteral("AXMenuBarItem");
  }
  // Qt gives framed widgets the role of a window; only a child of the application is one.
  if (atspiRole == ATSPI_ROLE_FRAME && parentAtspiRole && *parentAtspiRole != ATSPI_ROLE_APPLICATION) {
    // A frame under a panel, for instance, ends here; a frame with no known parent, or one under
    // the application, falls through to the table's AXWindow.
    return QStringLiteral("AXGroup");
  }
  // Example: an ENTRY with the multi-line state gives AXTextArea where the table would give
  // AXTextField.
  if ((atspiRole == ATSPI_ROLE_TEXT || atspiRole == ATSPI_ROLE_ENTRY) && multiLine) return QStringLiteral("AXTextArea");
  // A paragraph that is not editable falls through to the table's AXGroup.
  if (atspiRole == ATSPI_ROLE_PARAGRAPH && editable) return QStringLiteral("AXTextArea");
  const auto& table = roleTable();
  const auto it = table.find(atspiRole);
  // The table's names are plain ASCII, which Latin-1 decodes unchanged.
  return it == table.end() ? QStringLiteral("AXUnknown") : QString::fromLatin1(it->second);
}

std::optional<DesktopElementAction> actionForName(const QString& name) {
  // Surrounding spaces and case are dropped before comparing: " ShowMenu " becomes "showmenu" and
  // gives showMenu. An empty or unlisted name gives nothing.
  const QString n = name.trimmed().toLower();
  if (n == QLatin1String("click") || n == QLatin1String("press") || n == QLatin1String("activate") ||
      n == QLatin1String("toggle") || n == QLatin1String("jump")) {
    return DesktopElementAction::press;
  }
  if (n == QLatin1String("showmenu") || n == QLatin1String("show menu") || n == QLatin1String("menu") ||
      n == QLatin1String("popup")) {
    return DesktopElementAction::showMenu;
  }
  if (n == QLatin1String("open")) return DesktopElementAction::open;
  return std::nullopt;
}

bool isTimeout(const QString& m) {
  // Plain substring tests: "NoReply" and "timed out" must match case exactly, the other two match
  // in any case.
  return m.contains(QLatin1String("NoReply")) || m.contains(QLatin1String("did not receive a reply"), Qt::CaseInsensitive) ||
         m.contains(QLatin1String("Timeout"), Qt::CaseInsensitive) || m.contains(QLatin1String("timed out"));
}

int axErrorFor(const QString& m) {
  // Timeouts are tested first, so a text that mentions both a timeout and a missing object gives
  // cannotComplete.
  if (isTimeout(m)) return ax_error::cannotComplete;
  // Texts saying the object, its path or its bus name are gone. "does not exist" lands here, while
  // "doesn't exist" is only tested below and gives actionUnsupported.
  if (m.contains(QLatin1String("UnknownObject")) || m.contains(QLatin1String("Unknown object"), Qt::CaseInsensitive) ||
      m.contains(QLatin1String("No such object path")) || m.contains(QLatin1String("ServiceUnknown")) || m.contains(QLatin1String("was not provided by any")) ||
      m.contains(QLatin1String("does not exist")) || m.contains(QLatin1String("Disconnected")) ||
      m.contains(QLatin1String("application no longer exists"), Qt::CaseInsensitive)) {
    return ax_error::invalidUIElement;
  }
  if (m.contains(QLatin1String("UnknownMethod")) || m.contains(QLatin1String("doesn't exist")) ||
      m.contains(QLatin1String("UnknownInterface")) || m.contains(QLatin1String("No such interface"))) {
    return ax_error::actionUnsupported;
  }
  // Any other text, an empty one included, is a plain failure.
  return ax_error::failure;
}

QString capString(QString s) {
  // Only a string over the cap is touched: 5000 UTF-16 units are first cut to 4096 by left, then
  // handed to text::graphemePrefix with the same limit; 4096 or fewer come back unchanged.
  if (s.size() > kMaxStringChars) s = text::graphemePrefix(s.left(kMaxStringChars), kMaxStringChars);
  return s;
}

bool isWindowRole(int r, std::optional<int> parentRole) {
  // An unknown parent passes this test. Example: a FRAME under a PANEL gives false, the same FRAME
  // under the APPLICATION gives true.
  if (parentRole && *parentRole != ATSPI_ROLE_APPLICATION) return false;
  return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_ALERT ||
         r == ATSPI_ROLE_FILE_CHOOSER;
}

bool showsNumericValue(const QString& axRole) {
  // Takes the AX name, not the AT-SPI role, so a DIAL (mapped to AXSlider) and a SPIN_BUTTON
  // (AXIncrementor) both qualify.
  return axRole == QLatin1String("AXSlider") || axRole == QLatin1String("AXIncrementor") ||
         axRole == QLatin1String("AXProgressIndicator") || axRole == QLatin1String("AXLevelIndicator") ||
         axRole == QLatin1String("AXScrollBar");
}

}  // namespace kestrin::atspi_table
