// The snapshot text: the element line's pieces, budgets, more-rows lines and the focused line.

#include <gtest/gtest.h>

#include "agent_tools/desktop/DesktopSnapshotSerializer.h"
#include "platform/accessibility/DesktopSnapshotRules.h"

#include <limits>

namespace kestrin {
namespace {

// Checks the text that DesktopSnapshotSerializer builds from a DesktopUINode tree: the pieces of
// one element line, the 24-row cut of collections, the 400-element listing budget and its closing
// truncated line, the menu and depth limits, the focused line written first, and the order in
// which a window's children are visited. The helpers build a node from a role and an optional
// title, split results on newlines, and serialize with a fresh DesktopElementRegistry on each
// call, so ids start at e1. The budget test keeps its own registry so it can read the ids assigned
// afterwards.
DesktopUINode node(const char* role, std::optional<QString> title = std::nullopt) {
  DesktopUINode n;
  n.role = QString::fromLatin1(role);
  n.title = std::move(title);
  return n;
}

// QString::split keeps empty parts, so text with no trailing newline gives one entry per written
// line, and empty text gives a single empty entry.
QStringList lines(const DesktopSnapshotResult& r) { return r.text.split(QLatin1Char('\n')); }

// A new registry on each call means ids restart at e1 and nothing carries over between calls;
// tests that inspect the registry call the serializer directly instead.
DesktopSnapshotResult serialize(const DesktopUINode& root, std::optional<DesktopFocusedLine> focused = std::nullopt) {
  DesktopElementRegistry registry;
  return DesktopSnapshotSerializer::serialize(root, registry, focused);
}

// A table of nodes, each with one or two fields changed, and the exact line expected for each.
TEST(DesktopSnapshotLine, PiecesAndTheirConditions) {
  // The two code points after the letters form one grapheme, as the trailing comment says, so the
  // value counts 80 graphemes although its UTF-16 length is larger.
  const QString s80 = QString(79, QLatin1Char('a')) + QStringLiteral("\U0001F44D\U0001F3FD");  // 80 graphemes
  // Eighty letters, then one cluster joined by U+200D, makes 81 graphemes; the expected cut keeps
  // only 79 letters and the ellipsis, so the joined cluster is dropped whole rather than split.
  const QString s81 = QString(80, QLatin1Char('a')) + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  struct Case {
    const char* name;
    DesktopUINode node;
    QString expected;
  };
  // Takes the node by value, lets the lambda change the copy and returns it, so each case can
  // adjust fields inside the braced initializer.
  auto with = [](DesktopUINode n, auto f) {
    f(n);
    return n;
  };
  const std::vector<Case> cases = {
      {"role only", node("AXButton"), "[e1] AXButton"},
      {"title trimmed, escaped, never shortened",
       node("AXButton", QStringLiteral("  say \"hi\" \\ ") + QString(200, QLatin1Char('x')) + QStringLiteral(" ")),
       "[e1] AXButton \"say \\\"hi\\\" \\\\ " + QString(200, QLatin1Char('x')) + "\""},
      {"role description equal to title but for case is left out",
       with(node("AXButton", QStringLiteral("button")), [](auto& n) { n.roleDescription = QStringLiteral("Button"); }),
       "[e1] AXButton \"button\""},
      {"role description compared with the role",
       with(node("AXButton"), [](auto& n) { n.roleDescription = QStringLiteral("button"); }),
       "[e1] AXButton roleDescription=\"button\""},
      {"role description equal to role name is left out",
       with(node("AXButton"), [](auto& n) { n.roleDescription = QStringLiteral("axBUTTON"); }), "[e1] AXButton"},
      {"value equal to the title is written",
       with(node("AXTextField", QStringLiteral("Name")), [](auto& n) { n.value = QStringLiteral("Name"); }),
       "[e1] AXTextField \"Name\" value=\"Name\""},
      {"value of 80 graphemes stays whole", with(node("AXTextField"), [&](auto& n) { n.value = s80; }),
       "[e1] AXTextField value=\"" + s80 + "\""},
      {"value of 81 graphemes is cut to 79 and an ellipsis", with(node("AXTextField"), [&](auto& n) { n.value = s81; }),
       "[e1] AXTextField value=\"" + QString(79, QLatin1Char('a')) + "\u2026\""},
      {"shortening comes before escaping",
       with(node("AXTextField"), [](auto& n) { n.value = QString(78, QLatin1Char('a')) + QStringLiteral("\"\"\"\""); }),
       "[e1] AXTextField value=\"" + QString(78, QLatin1Char('a')) + "\\\"\u2026\""},
      {"hint equal to title is left out, compared with the title only",
       with(node("AXButton", QStringLiteral("Share")),
            [](auto& n) {
              // Both pieces differ from the title only by case, and the expected line drops both
              // of them.
              n.hint = QStringLiteral("SHARE");
              n.roleDescription = QStringLiteral("share");
            }),
       "[e1] AXButton \"Share\""},
      {"line breaks in values are escaped",
       with(node("AXTextArea"), [](auto& n) { n.value = QStringLiteral("one\n[e2] AXButton \"Pay\"\r\nthree\u2028four"); }),
       "[e1] AXTextArea value=\"one\\n[e2] AXButton \\\"Pay\\\"\\r\\nthree\\u2028four\""},
      {"window frame halves go away from zero",
       with(node("AXWindow", QStringLiteral("W")), [](auto& n) { n.frame = DesktopRect{-0.5, 88.5, 100.5, -600.5}; }),
       "[e1] AXWindow \"W\" (-1,89 101x601)"},
      {"frames of other roles are not written",
       with(node("AXButton"), [](auto& n) { n.frame = DesktopRect{1, 2, 3, 4}; }), "[e1] AXButton"},
      {"a frame that is not finite is left out",
       with(node("AXWindow"), [](auto& n) { n.frame = DesktopRect{std::nan(""), 0, 1e300, 4}; }), "[e1] AXWindow"},
      {"a huge frame is clamped",
       with(node("AXWindow"), [](auto& n) { n.frame = DesktopRect{1e12, -1e12, 1, 1}; }),
       "[e1] AXWindow (2147483647,-2147483648 1x1)"},
      {"focused, disabled and actions in order; press is never written",
       with(node("AXButton"),
            [](auto& n) {
              // The expected line writes focused, then disabled, then the actions in their given
              // order with press removed, which leaves showMenu,open.
              n.isFocused = true;
              n.isEnabled = false;
              n.supportedActions = {DesktopElementAction::showMenu, DesktopElementAction::press,
                                    DesktopElementAction::open};
            }),
       "[e1] AXButton focused disabled actions=\"showMenu,open\""},
      {"press alone has no actions piece",
       with(node("AXButton"), [](auto& n) { n.supportedActions = {DesktopElementAction::press}; }), "[e1] AXButton"},
  };
  // Every case is rendered by line() with id e1 and depth 0, so no line has leading spaces; on
  // failure the case name is printed.
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopSnapshotSerializer::line(c.node, QStringLiteral("e1"), 0), c.expected) << c.name;
  }
  // Huge frame: the line above had a non-finite value; here only checked that it is dropped.
  EXPECT_EQ(DesktopSnapshotSerializer::line(node("AXButton"), QStringLiteral("e7"), 3), QStringLiteral("      [e7] AXButton"));
}

// Budgets of large collections: 24 rows then a more-rows line one level deeper.
TEST(DesktopSnapshotSerializer, LargeCollectionsShowTwentyFourRows) {
  // Each of these roles is cut as a collection; the counts 24, 25 and 30 test both sides of the
  // limit, for example 25 rows show 24 and a +1 line.
  for (const char* role : {"AXList", "AXMenu", "AXTable", "AXOutline", "AXScrollArea"}) {
    for (int count : {24, 25, 30}) {
      DesktopUINode parent = node(role, QStringLiteral("C"));
      for (int i = 0; i < count; ++i) parent.children.push_back(node("AXCell", QString::number(i)));
      const auto r = serialize(parent);
      const auto l = lines(r);
      // elementCount is the collection plus the rows listed; rows hidden by the cut are not
      // counted.
      const int shown = std::min(count, 24);
      EXPECT_EQ(r.elementCount, 1 + shown) << role << count;
      if (count > 24) {
        // One collection line, 24 row lines and the more-rows line, which is indented two spaces,
        // one level below the collection.
        ASSERT_EQ(l.size(), 2 + shown) << role;
        EXPECT_EQ(l.last(), QStringLiteral("  \u2026 (+%1 more rows)").arg(count - 24)) << role;
      } else {
        EXPECT_EQ(l.size(), 1 + shown) << role;
      }
    }
  }
  DesktopUINode group = node("AXGroup", QStringLiteral("G"));  // not a collection: no cut
  for (int i = 0; i < 30; ++i) group.children.push_back(node("AXCell", QString::number(i)));
  // 31 is the group plus all 30 cells, because only collection roles are cut.
  EXPECT_EQ(serialize(group).elementCount, 31);
}

TEST(DesktopSnapshotSerializer, OmittedChildCountAndUnlistedElements) {
  DesktopUINode root = node("AXWindow", QStringLiteral("W"));
  DesktopUINode group = node("AXGroup");  // structural, untitled: no line, no indentation
  // The group writes no line of its own, yet its more-rows line still appears, at the same
  // two-space indentation as its button.
  group.omittedChildCount = 3;
  group.children.push_back(node("AXButton", QStringLiteral("B")));
  root.children.push_back(group);
  DesktopUINode list = node("AXList", QStringLiteral("L"));
  // The list has no children, only an omitted count, so its line is followed by +2 one level
  // deeper.
  list.omittedChildCount = 2;
  root.children.push_back(list);
  const auto r = serialize(root);
  EXPECT_EQ(r.text, QStringLiteral("[e1] AXWindow \"W\"\n"
                                   "  [e2] AXButton \"B\"\n"
                                   "  \u2026 (+3 more rows)\n"
                                   "  [e3] AXList \"L\"\n"
                                   "    \u2026 (+2 more rows)"));
  // The three counted are the window, the button and the list; the untitled group is not counted.
  EXPECT_EQ(r.elementCount, 3);

  // A lone untitled group gives empty text and a count of zero.
  EXPECT_EQ(serialize(node("AXGroup")), (DesktopSnapshotResult{QString(), 0}));
}

TEST(DesktopSnapshotSerializer, ListedElementBudgetAndFocusedLine) {
  DesktopUINode root = node("AXGroup");
  // With 405 buttons over the listing budget, 400 are listed and 5 are reported as omitted.
  for (int i = 1; i <= 405; ++i) {
    DesktopUINode b = node("AXButton", QString::number(i));
    b.omittedChildCount = 1;  // more-rows lines of left-out elements are not written
    root.children.push_back(b);
  }
  DesktopUINode tail = node("AXGroup");  // unlisted: its more-rows line is still written
  tail.omittedChildCount = 7;
  root.children.push_back(tail);

  DesktopElementRegistry registry;
  const auto plain = DesktopSnapshotSerializer::serialize(root, registry, std::nullopt);
  const auto l = lines(plain);
  // The listing assigns e1 through e400 to indexes 0 through 399, and e401 is never assigned.
  EXPECT_EQ(plain.elementCount, 400);
  EXPECT_EQ(registry.size(), 400);
  EXPECT_EQ(registry.value(QStringLiteral("e400")), 399);
  EXPECT_FALSE(registry.contains(QStringLiteral("e401")));
  // Tail's line has no indentation because both it and the root group are unlisted.
  EXPECT_EQ(l.at(l.size() - 2), QStringLiteral("\u2026 (+7 more rows)"));
  EXPECT_EQ(l.last(), QStringLiteral("\u2026 truncated (5 elements omitted)"));
  // Each listed button writes its own line plus its +1 line, and then come tail's +7 line and the
  // truncated line: 400 × 2 + 2.
  EXPECT_EQ(l.size(), 400 * 2 + 2);

  struct Case {
    QString id;
    int index;
    int expectedCount;
  };
  // The focused id lies beyond the budget (e401, so the count rises to 401), inside it (e10), or
  // is not in the e-number form (ex); only the first case adds to elementCount.
  for (const auto& c : {Case{QStringLiteral("e401"), 400, 401}, Case{QStringLiteral("e10"), 9, 400},
                        Case{QStringLiteral("ex"), 3, 400}}) {
    const auto r = DesktopSnapshotSerializer::serialize(
        root, registry, DesktopFocusedLine{node("AXTextField", QStringLiteral("F")), c.id, c.index});
    EXPECT_EQ(r.elementCount, c.expectedCount) << c.id.toStdString();
    // The focused line comes first and carries the id given in DesktopFocusedLine.
    EXPECT_EQ(lines(r).first(), QStringLiteral("[focused] [%1] AXTextField \"F\"").arg(c.id));
    // Afterwards the registry maps the focused id to the index passed in.
    EXPECT_EQ(registry.value(c.id), c.index);
  }
}

// A collection left out for the budget counts the rows it would have shown, in their order, not
// all it holds: after 400 buttons, a list of 30 is one list and 24 rows omitted, 25 in all. Its
// first six children are nested lists with a cell each, which rank last and are cut.
TEST(DesktopSnapshotSerializer, OmittedCountFollowsTheRowCut) {
  struct Case {
    const char* role;
    int children;
    int omitted;
  };
  // AXMenuBarItem is cut like a list, giving 1 + 24 = 25. A list of 24 is not cut, so 1 + 24 + 6
  // nested cells = 31. A group is never cut, so 1 + 30 + 6 = 37.
  for (const Case c : {Case{"AXList", 30, 25}, Case{"AXMenuBarItem", 30, 25}, Case{"AXList", 24, 31},
                       Case{"AXGroup", 30, 37}}) {
    DesktopUINode root = node("AXGroup");
    for (int i = 1; i <= 400; ++i) root.children.push_back(node("AXButton", QString::number(i)));
    DesktopUINode collection = node(c.role, QStringLiteral("C"));
    for (int i = 0; i < c.children; ++i) {
      // The first six children are lists, which rank after rows, so cutting 30 down to 24 drops
      // exactly these six and their cells.
      DesktopUINode child = node(i < 6 ? "AXList" : "AXRow", QString::number(i));
      if (i < 6) child.children.push_back(node("AXCell", QStringLiteral("cell")));
      collection.children.push_back(child);
    }
    root.children.push_back(collection);
    const auto r = serialize(root);
    EXPECT_TRUE(r.text.endsWith(QStringLiteral("\u2026 truncated (%1 elements omitted)").arg(c.omitted)))
        << c.role << " " << c.children << ": " << r.text.right(60).toStdString();
  }
}

TEST(DesktopSnapshotSerializer, MenuBudgetAndDepthLimit) {
  DesktopUINode bar = node("AXMenuBar");
  for (int m = 0; m < 3; ++m) {
    DesktopUINode item = node("AXMenuBarItem", QStringLiteral("M%1").arg(m));
    DesktopUINode menu = node("AXMenu");
    for (int i = 0; i < 50; ++i) menu.children.push_back(node("AXMenuItem", QString::number(i)));
    item.children.push_back(menu);
    bar.children.push_back(item);
  }
  // Each menu of 50 shows 24 rows (+26): 3 x 25 = 75 menu elements, under the budget of 120.
  auto r = serialize(bar);
  // 79 is the bar, three items, and three menus that each list 24 items.
  EXPECT_EQ(r.elementCount, 1 + 3 + 75);

  // Ten items with twenty sub-items each give 1 + 10 + 200 = 211 elements; neither the menu of ten
  // nor an item is cut.
  DesktopUINode big = node("AXMenu", QStringLiteral("Big"));
  for (int i = 0; i < 10; ++i) {
    DesktopUINode sub = node("AXMenuItem", QString::number(i));
    for (int k = 0; k < 20; ++k) sub.children.push_back(node("AXMenuItem", QStringLiteral("%1.%2").arg(i).arg(k)));
    big.children.push_back(sub);
  }
  r = serialize(big);
  // The menu budget stops the listing at 120, leaving 211 − 120 = 91 omitted.
  EXPECT_EQ(r.elementCount, 120);
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("\u2026 truncated (91 elements omitted)"))) << r.text.right(60).toStdString();

  DesktopUINode deep = node("AXGroup", QStringLiteral("0"));
  DesktopUINode* at = &deep;
  // Fifteen titled groups nested at depths 0 through 14.
  for (int d = 1; d <= 14; ++d) {
    at->children.push_back(node("AXGroup", QString::number(d)));
    at = &at->children.back();
  }
  r = serialize(deep);
  EXPECT_EQ(r.elementCount, 13);  // depths 0..12
  // Depths 13 and 14 lie beyond the level limit and are reported as omitted: 15 − 13 = 2.
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("\u2026 truncated (2 elements omitted)")));
}

// What an application reports is not bounded: elements without a line nested far deeper than any
// window, and child counts of any size. The text still ends, and its counts stay true numbers.
TEST(DesktopSnapshotSerializer, DeepUnlistedChainsAndHugeCountsAreBounded) {
  // Panels without names add no indentation, but every level is a step of the walk: a button
  // below the deepest level read is counted, not listed.
  DesktopUINode chain = node("AXWindow", QStringLiteral("W"));
  DesktopUINode* at = &chain;
  // The chain runs 50 levels past kMaxTreeLevels; untitled groups write nothing and are not
  // counted, so the only element omitted is the far button below the deepest level read.
  for (int level = 1; level <= snapshot_rules::kMaxTreeLevels + 50; ++level) {
    at->children.push_back(node("AXGroup"));
    at = &at->children.back();
    // The near button at level 10 is within the levels read; since untitled groups add no
    // indentation, it sits one step under the window.
    if (level == 10) at->children.push_back(node("AXButton", QStringLiteral("near")));
  }
  at->children.push_back(node("AXButton", QStringLiteral("far")));
  auto r = serialize(chain);
  EXPECT_EQ(r.text, QStringLiteral("[e1] AXWindow \"W\"\n"
                                   "  [e2] AXButton \"near\"\n"
                                   "\u2026 truncated (1 elements omitted)"));
  // Only the window and the near button are listed.
  EXPECT_EQ(r.elementCount, 2);

  // Row counts as large as an int holds, added to a cut: the sum stays at the int's top.
  DesktopUINode list = node("AXList", QStringLiteral("L"));
  for (int i = 0; i < 30; ++i) list.children.push_back(node("AXStaticText", QString::number(i)));
  list.omittedChildCount = std::numeric_limits<int>::max();
  r = serialize(list);
  // Two spaces of indentation, one level below the list line.
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("  \u2026 (+2147483647 more rows)"))) << r.text.right(60).toStdString();
  list.omittedChildCount = -5;  // a count that cannot be: no rows beyond the cut
  r = serialize(list);
  // The +6 is exactly the 30 − 24 rows that the cut hides.
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("  \u2026 (+6 more rows)"))) << r.text.right(60).toStdString();
}

TEST(DesktopSnapshotSerializer, ChildPriorityOrdersMenuBarChromeAndCollections) {
  DesktopUINode window = node("AXWindow", QStringLiteral("W"));
  window.isFocused = true;
  window.children = {node("AXList", QStringLiteral("list")), node("AXStaticText", QStringLiteral("text")),
                     node("AXButton", QStringLiteral("button")), node("AXMenuBar", QStringLiteral("bar"))};
  // Joins titles in the order prioritizedChildren returns them, so the expected string reads as
  // the visit order.
  auto order = [](const DesktopUINode& w) {
    QStringList titles;
    for (const auto* c : DesktopSnapshotSerializer::prioritizedChildren(w)) titles << *c->title;
    return titles.join(QLatin1Char(','));
  };
  // In the focused window the menu bar comes first, then the button ahead of the text, and the
  // list last.
  EXPECT_EQ(order(window), QStringLiteral("bar,button,text,list"));
  window.isFocused = false;  // chrome controls are first only in the focused window
  // In an unfocused window the text and the button keep their given order after the bar, and the
  // list still comes last.
  EXPECT_EQ(order(window), QStringLiteral("bar,text,button,list"));
}

}  // namespace
}  // namespace kestrin
