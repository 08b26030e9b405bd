// The AT-SPI to AX vocabulary: roles that depend on their parent, action names, error numbers.

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/AtspiRoleTable.h"
#include "platform/accessibility/AtspiToolkit.h"

namespace kestrin {
namespace {

// Each case gives an element's role, its parent's role (nullopt when there is no parent), whether
// its text is multi-line, and the AX role expected. For example, FRAME becomes AXWindow under
// APPLICATION or with no parent, but AXGroup under FILLER.
TEST(AtspiRoleTable, RolesFollowTheirParentWhereToolkitsDiffer) {
  struct Case {
    int role;
    std::optional<int> parent;
    bool multiLine;
    const char* expected;
    // Defaults to false, so only the word processor's paragraph sets it. That paragraph becomes
    // AXTextArea under DOCUMENT_TEXT, while a paragraph under DOCUMENT_WEB becomes AXGroup.
    bool editable = false;
  };
  // 9999 is not a role in the table, so it is expected to fall to AXUnknown, the same as
  // SEPARATOR.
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
    // The message prints the parent as -1 when there is none, so a failing case can be told apart
    // from the others.
    EXPECT_EQ(atspi_table::axRole(c.role, c.parent, c.multiLine, c.editable), QString::fromLatin1(c.expected))
        << "role " << c.role << " parent " << c.parent.value_or(-1);
  }
}

TEST(AtspiRoleTable, ActionNamesAndErrors) {
  struct ActionCase {
    const char* name;
    // nullopt means the name gives no element action. Here SetFocus and Increase are expected to
    // be left out, while several spellings ("click", "Press", "activate", "Toggle") all give
    // press.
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
  // The error is chosen from the D-Bus message text alone. A missing object path, an absent bus
  // name or a gone application give invalidUIElement. A reply timeout gives cannotComplete, an
  // unknown method gives actionUnsupported, and any other text gives failure.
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

// Where toolkits report the same thing differently: which frames are windows, which numbers are
// values, when SHOWING can be trusted, and when a name is only a widget's class.
TEST(AtspiRoleTable, ToolkitsDifferencesAreReadAsAPersonSeesThem) {
  EXPECT_TRUE(atspi_table::isWindowRole(ATSPI_ROLE_FRAME, ATSPI_ROLE_APPLICATION));
  EXPECT_TRUE(atspi_table::isWindowRole(ATSPI_ROLE_DIALOG, std::nullopt));
  // A frame counts as a window only under APPLICATION. Under PANEL it is a widget inside a window.
  EXPECT_FALSE(atspi_table::isWindowRole(ATSPI_ROLE_FRAME, ATSPI_ROLE_PANEL));  // Qt's framed widget
  EXPECT_FALSE(atspi_table::isWindowRole(ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_APPLICATION));

  // Only these roles are expected to show their number. Buttons, checkboxes, groups and menu items
  // are expected not to, even when they carry a value.
  for (const char* role : {"AXSlider", "AXIncrementor", "AXProgressIndicator", "AXLevelIndicator", "AXScrollBar"}) {
    EXPECT_TRUE(atspi_table::showsNumericValue(QString::fromLatin1(role))) << role;
  }
  for (const char* role : {"AXButton", "AXCheckBox", "AXUnknown", "AXGroup", "AXSplitGroup", "AXMenuItem"}) {
    EXPECT_FALSE(atspi_table::showsNumericValue(QString::fromLatin1(role))) << role;
  }

  // Each toolkit is built from the name and version the application reports. Here GAIL with a 3.x
  // version stands for GTK 3.
  const auto gtk4 = AtspiToolkit::from(QStringLiteral("GTK"), QStringLiteral("4.8.3"));
  const auto gtk3 = AtspiToolkit::from(QStringLiteral("GAIL"), QStringLiteral("3.24.38"));
  const auto qt = AtspiToolkit::from(QStringLiteral("Qt"), QStringLiteral("6.4.2"));
  // Each case gives a toolkit, SHOWING, VISIBLE and whether the element lies below the viewport,
  // then the expected answer. GTK 3 hides a visible element that is not showing unless it is below
  // the viewport. GTK 4 hides only when VISIBLE is off. Qt keeps a showing element even when it is
  // not visible.
  struct Case {
    const AtspiToolkit& toolkit;
    bool showing, visible, belowViewport, hidden;
  };
  const Case states[] = {
      {gtk3, false, true, false, true},  {gtk3, false, true, true, false}, {gtk3, false, false, true, true},
      {qt, false, true, false, true},    {qt, true, false, false, false},  {gtk4, false, true, false, false},
      {gtk4, false, false, false, true},
  };
  for (const Case& c : states) {
    EXPECT_EQ(c.toolkit.hides(true, c.showing, c.visible, c.belowViewport), c.hidden)
        << c.showing << c.visible << c.belowViewport;
    // A first argument of false means the states were not read, and with unknown states no toolkit
    // is expected to hide anything.
    EXPECT_FALSE(c.toolkit.hides(false, c.showing, c.visible, c.belowViewport));  // states unknown
  }

  // A name of a class's shape goes under GTK 4 unless the toolkit shows it as text: as a label's
  // own, or on a label inside the element.
  struct Name {
    const char* name;
    bool isLabel, labelBelow;
    bool kept;
  };
  // Under GTK 4, GtkMenuButton and YouTube go. GitHub stays because a label below holds it, and
  // LibreOffice stays because the element is itself a label.
  const Name names[] = {
      {"GtkMenuButton", false, false, false}, {"AdwGizmo", false, false, false}, {"GtkSourceView", false, false, false},
      {"MathDisplay", false, false, false},   {"GitHub", false, true, true},      {"YouTube", false, false, false},
      {"LibreOffice", true, false, true},     {"Undo", false, false, true},       {"7", false, false, true},
      {"OK", false, false, true},             {"Primary menu", false, false, true}, {"iPhone", false, false, true},
      {"Gtk Menu", false, false, true},
  };
  for (const Name& n : names) {
    const QString name = QString::fromLatin1(n.name);
    bool asked = false;
    // Records that the lookup below was made, checks that it is asked about the name itself, and
    // answers with the case's labelBelow.
    const auto below = [&](const QString& text) {
      asked = true;
      EXPECT_EQ(text, name);
      return n.labelBelow;
    };
    EXPECT_EQ(gtk4.label(name, n.isLabel, below), n.kept ? name : QString()) << n.name;
    // GTK 4 looks below only for a non-label whose name mayBeClassName flags, so names such as
    // "Undo" or "Gtk Menu" are kept without a lookup.
    EXPECT_EQ(asked, gtk4.mayBeClassName(name) && !n.isLabel) << n.name;  // looked below only when it decides
    EXPECT_EQ(qt.label(name, n.isLabel, below), name) << n.name;
    // GTK 3 gets an empty callable, so passing here means its label never calls it and returns the
    // name unchanged.
    EXPECT_EQ(gtk3.label(name, n.isLabel, {}), name) << n.name;
  }
}

}  // namespace
}  // namespace kestrin
