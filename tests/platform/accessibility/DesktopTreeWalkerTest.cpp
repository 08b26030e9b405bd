// The walk's rules as they map onto trees the way real toolkits build them: anonymous containers
// that add no level, hidden panels, menus hanging straight from menu-bar items, collections whose
// rows need ordering first, a stale focus in an inactive window, and texts that carry junk.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "agent_tools/desktop/InMemoryDesktopTree.h"
#include "platform/accessibility/DesktopSnapshotRules.h"
#include "platform/accessibility/DesktopTreeWalker.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FakeDesktopAccessibility;
using test::runTask;

struct WalkFixture : ::testing::Test {
  std::shared_ptr<FakeDesktopAccessibility> ax = std::make_shared<FakeDesktopAccessibility>();
  AXDesktopActionExecutor executor{ax, [] { return true; }};
  DesktopElementRef app = add(0, "AXApplication", QStringLiteral("A"));

  WalkFixture() { ax->frontmost = app; }
  DesktopElementRef add(DesktopElementRef parent, const char* role, std::optional<QString> title = std::nullopt) {
    return ax->tree.add(parent, QString::fromLatin1(role), std::move(title));
  }
  DesktopElementRef window(const QString& title, bool active) {
    auto w = add(app, "AXWindow", title);
    ax->tree.at(w).attributes.isFocused = active;
    return w;
  }
  DesktopSnapshotResult snapshot() {
    auto r = runTask(executor.snapshot(std::nullopt, {}));
    if (auto* e = std::get_if<DesktopActionError>(&r)) ADD_FAILURE() << e->toolMessage().toStdString();
    return std::get<DesktopSnapshotResult>(r);
  }
  static int linesWith(const QString& text, const QString& needle) {
    int n = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) n += line.contains(needle) ? 1 : 0;
    return n;
  }
};

// Toolkits wrap content in layers of unnamed panels and fillers; they get no line and add no level,
// so content deep in the platform's tree is still listed.
TEST_F(WalkFixture, DepthCountsListedLevelsOnly) {
  auto at = window(QStringLiteral("W"), true);
  for (int i = 0; i < 20; ++i) at = add(at, i % 2 ? "AXGroup" : "AXUnknown");
  auto doc = add(at, "AXTextArea", QStringLiteral("Document"));
  ax->tree.at(doc).attributes.value = QStringLiteral("text");
  const auto r = snapshot();
  EXPECT_TRUE(r.text.contains(QStringLiteral("\n    [e3] AXTextArea \"Document\" value=\"text\""))) << r.text.toStdString();
}

// Titled levels count: the 12th level is the last read, and its children are counted as more rows.
TEST_F(WalkFixture, ElementsCutByDepthAreCounted) {
  auto at = app;
  for (int d = 1; d <= 12; ++d) at = add(at, "AXGroup", QStringLiteral("Level %1").arg(d));
  add(at, "AXButton", QStringLiteral("too deep"));
  add(at, "AXButton", QStringLiteral("also too deep"));
  const auto r = snapshot();
  EXPECT_FALSE(r.text.contains(QStringLiteral("too deep")));
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("[e13] AXGroup \"Level 12\"\n") + QString(26, QLatin1Char(' ')) +
                              QStringLiteral("\u2026 (+2 more rows)")))
      << r.text.toStdString();
}

// An application may nest unnamed panels without end; each level is a step of the walk, so
// nothing below the deepest level is read: what is there is counted as more rows.
TEST_F(WalkFixture, UnnamedLevelsBeyondTheDeepestReadAreCounted) {
  auto at = window(QStringLiteral("W"), true);
  add(at, "AXButton", QStringLiteral("near"));
  for (int i = 0; i < snapshot_rules::kMaxTreeLevels + 50; ++i) at = add(at, "AXGroup");
  add(at, "AXButton", QStringLiteral("far"));
  const auto r = snapshot();
  EXPECT_TRUE(r.text.contains(QStringLiteral("[e3] AXButton \"near\""))) << r.text.toStdString();
  EXPECT_FALSE(r.text.contains(QStringLiteral("far")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("\u2026 (+1 more rows)"))) << r.text.toStdString();
}

TEST_F(WalkFixture, HiddenElementsAndTheirSubtreesGetNoLineAndNoCount) {
  auto w = window(QStringLiteral("W"), true);
  auto hiddenPanel = add(w, "AXGroup");
  ax->tree.at(hiddenPanel).hidden = true;
  add(hiddenPanel, "AXButton", QStringLiteral("Copy of Save"));
  add(w, "AXButton", QStringLiteral("Save"));
  auto hiddenButton = add(w, "AXButton", QStringLiteral("Hidden tab button"));
  ax->tree.at(hiddenButton).hidden = true;
  // A list whose hidden rows do not take the places of the rows that are shown.
  auto list = add(w, "AXList", QStringLiteral("Rows"));
  for (int i = 0; i < 30; ++i) {
    auto row = add(list, "AXRow", QStringLiteral("Row %1").arg(i));
    ax->tree.at(row).hidden = i < 10;
  }
  // The menus of a menu bar are closed, and stay.
  auto bar = add(app, "AXMenuBar");
  auto file = add(bar, "AXMenuBarItem", QStringLiteral("File"));
  auto menu = add(file, "AXMenu");
  ax->tree.at(menu).hidden = true;
  auto open = add(menu, "AXMenuItem", QStringLiteral("Open"));
  ax->tree.at(open).hidden = true;

  const auto r = snapshot();
  EXPECT_FALSE(r.text.contains(QStringLiteral("Copy of Save")));
  EXPECT_FALSE(r.text.contains(QStringLiteral("Hidden tab button")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("AXButton \"Save\"")));
  EXPECT_FALSE(r.text.contains(QStringLiteral("\"Row 9\"")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"Row 10\"")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"Row 29\"")));
  EXPECT_FALSE(r.text.contains(QStringLiteral("more rows)"))) << r.text.toStdString();
  EXPECT_TRUE(r.text.contains(QStringLiteral("AXMenuItem \"Open\"")));
  EXPECT_EQ(r.elementCount, 1 + 1 + 1 + 1 + 20 + 1 + 1 + 1 + 1);
}

// GTK and LibreOffice hang the menu's entries straight from the menu-bar item: they are a menu all
// the same, under the menu budget and the row cut, and the window's own content keeps its lines.
TEST_F(WalkFixture, MenuBarItemsOpenMenusWhateverTheRolesOfTheirEntries) {
  auto bar = add(app, "AXMenuBar");
  for (int m = 0; m < 8; ++m) {
    auto item = add(bar, "AXMenuBarItem", QStringLiteral("M%1").arg(m));
    ax->tree.at(item).attributes.value = QStringLiteral("0");
    for (int i = 0; i < 30; ++i) {
      auto entry = add(item, i % 3 ? "AXMenuItem" : "AXCheckBox", QStringLiteral("%1.%2").arg(m).arg(i));
      if (i % 3) ax->tree.at(entry).attributes.value = QStringLiteral("0");
    }
  }
  auto w = window(QStringLiteral("W"), true);
  for (int i = 0; i < 300; ++i) add(w, "AXButton", QStringLiteral("Content %1").arg(i));

  const auto r = snapshot();
  EXPECT_EQ(linesWith(r.text, QStringLiteral("\"0.")), 24);
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"0.23\"\n      \u2026 (+6 more rows)"))) << r.text.toStdString();
  EXPECT_EQ(linesWith(r.text, QStringLiteral("AXMenuItem")) + linesWith(r.text, QStringLiteral("AXCheckBox")), 120);
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"Content 0\"")));
  EXPECT_FALSE(r.text.contains(QStringLiteral("value=\"0\"")));
  // The bar, its eight items, 120 menu entries, the window and the rest of the 400 in content.
  EXPECT_EQ(linesWith(r.text, QStringLiteral("\"Content ")), 400 - 1 - 1 - 8 - 120 - 1);
}

// LibreOffice shows two menu bars with the same items, both showing: the second is a copy and is
// left out (no line, no count), so the menu budget the first used up is not spent again on it. A
// bar with other items is listed.
TEST_F(WalkFixture, AMenuBarThatRepeatsAnEarlierOneIsLeftOut) {
  const auto menuBar = [this](DesktopElementRef parent, QStringList titles) {
    auto bar = add(parent, "AXMenuBar");
    for (const QString& title : titles) {
      auto item = add(bar, "AXMenuBarItem", title);
      for (int i = 0; i < 30; ++i) add(item, "AXMenuItem", QStringLiteral("%1 %2").arg(title).arg(i));
    }
    return bar;
  };
  auto w = window(QStringLiteral("W"), true);
  menuBar(w, {QStringLiteral("File"), QStringLiteral("Edit")});
  auto pane = add(w, "AXGroup", QStringLiteral("Pane"));
  menuBar(pane, {QStringLiteral("File"), QStringLiteral("Edit")});
  menuBar(pane, {QStringLiteral("Tools")});
  add(pane, "AXButton", QStringLiteral("After"));

  const auto r = snapshot();
  EXPECT_EQ(r.text.count(QStringLiteral("] AXMenuBar\n")), 2) << r.text.toStdString();
  EXPECT_EQ(linesWith(r.text, QStringLiteral("AXMenuBarItem \"File\"")), 1);
  EXPECT_EQ(linesWith(r.text, QStringLiteral("AXMenuItem \"Tools ")), 24);
  EXPECT_TRUE(r.text.contains(QStringLiteral("[e81] AXButton \"After\""))) << r.text.toStdString();
  EXPECT_FALSE(r.text.contains(QStringLiteral("truncated")));
}

// Part of a collection's rows rank after the others: the order is settled over all rows before the
// first 24 are taken. A collection that makes its rows up on demand is only read to its first rows.
TEST_F(WalkFixture, CollectionsAreOrderedBeforeTheyAreCut) {
  auto w = window(QStringLiteral("W"), true);
  auto menu = add(w, "AXMenu", QStringLiteral("Big menu"));
  for (int i = 0; i < 24; ++i) add(add(menu, "AXMenu", QStringLiteral("Submenu %1").arg(i)), "AXMenuItem", QStringLiteral("x"));
  for (int i = 0; i < 6; ++i) add(menu, "AXMenuItem", QStringLiteral("Entry %1").arg(i));
  const auto r = snapshot();
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"Entry 0\"")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"Entry 5\"")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"Submenu 17\"")));
  EXPECT_FALSE(r.text.contains(QStringLiteral("\"Submenu 18\"")));
  EXPECT_EQ(linesWith(r.text, QStringLiteral("\u2026 (+6 more rows)")), 1) << r.text.toStdString();
}

// With a dialog active, the main window may still report the element it last focused.
TEST_F(WalkFixture, FocusThatCountsIsTheActiveWindows) {
  auto main = window(QStringLiteral("Main"), false);
  auto stale = add(main, "AXTextField", QStringLiteral("Stale field"));
  ax->tree.at(stale).keyboardFocus = true;
  auto dialog = window(QStringLiteral("Dialog"), true);
  auto group = add(dialog, "AXGroup");
  auto ok = add(group, "AXButton", QStringLiteral("OK"));
  ax->tree.at(ok).keyboardFocus = true;
  auto r = snapshot();
  EXPECT_TRUE(r.text.startsWith(QStringLiteral("[focused] [e5] AXButton \"OK\""))) << r.text.toStdString();

  // The active window's focus beyond what the walk reads is searched for in that window only.
  ax->tree.at(ok).keyboardFocus = false;
  r = snapshot();
  EXPECT_FALSE(r.text.startsWith(QStringLiteral("[focused]"))) << r.text.toStdString();

  // Without an active window the application's own focus is all there is.
  ax->tree.at(dialog).attributes.isFocused = false;
  r = snapshot();
  EXPECT_TRUE(r.text.startsWith(QStringLiteral("[focused] [e3] AXTextField \"Stale field\""))) << r.text.toStdString();
}

TEST_F(WalkFixture, ObjectReplacementCharactersAndMarkupLeaveTheirText) {
  auto w = window(QStringLiteral("W"), true);
  auto power = add(w, "AXButton", QStringLiteral("x<sup>3</sup>"));
  auto embedded = add(w, "AXTextField", QStringLiteral("Comment \uFFFC"));
  ax->tree.at(embedded).attributes.value = QStringLiteral("\uFFFC");
  ax->tree.at(embedded).keyboardFocus = true;
  auto onlyObject = add(w, "AXGroup", QStringLiteral("\uFFFC"));
  add(onlyObject, "AXButton", QStringLiteral("Inside"));
  (void)power;
  const auto r = snapshot();
  EXPECT_EQ(r.text.toStdString(),
            "[focused] [e4] AXTextField \"Comment\"\n"
            "[e1] AXApplication \"A\"\n"
            "  [e2] AXWindow \"W\" focused\n"
            "    [e3] AXButton \"x3\"\n"
            "    [e4] AXTextField \"Comment\"\n"
            "    [e5] AXButton \"Inside\"");
}

// What a browser shows before its page is there: its content frame (an internal frame) without a
// document, or a document without anything in it. A page's own empty frames and documents, and a
// document with content, are not such.
TEST_F(WalkFixture, EmptyPagesOutsideAnyDocumentAreNamed) {
  auto w = window(QStringLiteral("Browser"), true);
  const auto frame = [&](DesktopElementRef parent) {
    auto f = add(parent, "AXGroup");
    ax->tree.at(f).attributes.roleDescription = QStringLiteral("internal frame");
    return f;
  };
  auto emptyFrame = frame(add(w, "AXScrollArea"));
  auto loaded = add(frame(w), "AXWebArea", QStringLiteral("Page"));
  add(loaded, "AXButton", QStringLiteral("Send"));
  add(frame(loaded), "AXWebArea", QStringLiteral("Empty inner page"));  // an iframe's
  frame(loaded);                                                         // an iframe not loaded yet
  auto blank = add(frame(w), "AXWebArea");
  auto hiddenFrame = frame(w);
  ax->tree.at(hiddenFrame).hidden = true;

  auto pages = DesktopTreeWalker(ax->tree, {}).walk(app).emptyPages;
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<DesktopElementRef>{emptyFrame, blank}));
}

}  // namespace
}  // namespace kestrin
