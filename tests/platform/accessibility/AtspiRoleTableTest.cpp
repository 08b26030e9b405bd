// The AT-SPI to AX vocabulary: roles that depend on their parent, action names, error numbers.

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/AtspiRoleTable.h"

namespace kestrin {
namespace {

TEST(AtspiRoleTable, RolesFollowTheirParentWhereToolkitsDiffer) {
  struct Case {
    int role;
    std::optional<int> parent;
    bool multiLine;
    const char* expected;
    bool editable = false;
  };
  const Case cases[] = {
      {ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_BAR, false, "AXMenuBarItem"},       // GTK's File menu
      {ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU_BAR, false, "AXMenuBarItem"},  // Qt's File item
      {ATSPI_ROLE_POPUP_MENU, ATSPI_ROLE_MENU_ITEM, false, "AXMenu"},       // Qt's menu under it
      {ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_ITEM, false, "AXMenu"},
      {ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU, false, "AXMenuItem"},
      {ATSPI_ROLE_FRAME, ATSPI_ROLE_APPLICATION, false, "AXWindow"},
      {ATSPI_ROLE_FRAME, ATSPI_ROLE_FILLER, false, "AXGroup"},  // a framed widget inside a window
      {ATSPI_ROLE_FRAME, std::nullopt, false, "AXWindow"},
      {ATSPI_ROLE_TEXT, ATSPI_ROLE_FILLER, true, "AXTextArea"},
      {ATSPI_ROLE_ENTRY, ATSPI_ROLE_FILLER, false, "AXTextField"},
      {ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_DOCUMENT_TEXT, false, "AXTextArea", true},  // a word processor's paragraph
      {ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_DOCUMENT_WEB, false, "AXGroup"},            // a web page's text
      {ATSPI_ROLE_PUSH_BUTTON, std::nullopt, false, "AXButton"},
      {ATSPI_ROLE_SCROLL_PANE, std::nullopt, false, "AXScrollArea"},
      {ATSPI_ROLE_SEPARATOR, std::nullopt, false, "AXUnknown"},
      {9999, std::nullopt, false, "AXUnknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atspi_table::axRole(c.role, c.parent, c.multiLine, c.editable), QString::fromLatin1(c.expected))
        << "role " << c.role << " parent " << c.parent.value_or(-1);
  }
}

TEST(AtspiRoleTable, ActionNamesAndErrors) {
  struct ActionCase {
    const char* name;
    std::optional<DesktopElementAction> expected;
  };
  const ActionCase actions[] = {
      {"click", DesktopElementAction::press},   {"Press", DesktopElementAction::press},
      {"activate", DesktopElementAction::press}, {"Toggle", DesktopElementAction::press},
      {"ShowMenu", DesktopElementAction::showMenu}, {"open", DesktopElementAction::open},
      {"SetFocus", std::nullopt},               {"Increase", std::nullopt},
  };
  for (const auto& c : actions) EXPECT_EQ(atspi_table::actionForName(QString::fromLatin1(c.name)), c.expected) << c.name;

  struct ErrorCase {
    const char* message;
    int code;
  };
  const ErrorCase errors[] = {
      {"No such object path '/org/a11y/atspi/accessible/2147483652'", ax_error::invalidUIElement},
      {"The name :1.42 was not provided by any .service files", ax_error::invalidUIElement},
      {"The application no longer exists", ax_error::invalidUIElement},
      {"Did not receive a reply. Possible causes include: ... the reply timeout expired", ax_error::cannotComplete},
      {"Method \"DoAction\" with signature \"i\" on interface \"org.a11y.atspi.Action\" doesn't exist", ax_error::actionUnsupported},
      {"something else", ax_error::failure},
  };
  for (const auto& c : errors) EXPECT_EQ(atspi_table::axErrorFor(QString::fromLatin1(c.message)), c.code) << c.message;
}

}  // namespace
}  // namespace kestrin
