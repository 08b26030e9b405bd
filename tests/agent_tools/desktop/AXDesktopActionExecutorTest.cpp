// The executor over an in-memory accessibility tree: the worked example end to end, the walk's
// budgets, ids and their lookup, action and text outcomes, and the screenshot's visual cue.

#include <gtest/gtest.h>

#include <random>

#include "InMemoryDesktopTree.h"
#include "support/AgentText.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::agentText;
using test::FakeDesktopAccessibility;
using test::runTask;

struct ExecutorFixture : ::testing::Test {
  std::shared_ptr<FakeDesktopAccessibility> ax = std::make_shared<FakeDesktopAccessibility>();
  bool permission = true;
  AXDesktopActionExecutor executor{ax, [this] { return permission; }};

  DesktopElementRef add(DesktopElementRef parent, const char* role, std::optional<QString> title = std::nullopt,
                        const char* roleDescription = nullptr) {
    auto ref = ax->tree.add(parent, QString::fromLatin1(role), std::move(title));
    if (roleDescription) ax->tree.at(ref).attributes.roleDescription = QString::fromUtf8(roleDescription);
    return ref;
  }
  DesktopResult<DesktopSnapshotResult> snapshot(std::optional<QString> app = std::nullopt) {
    return runTask(executor.snapshot(app, {}));
  }
  DesktopSnapshotResult snapshotOk(std::optional<QString> app = std::nullopt) {
    auto r = snapshot(app);
    if (auto* e = std::get_if<DesktopActionError>(&r)) ADD_FAILURE() << e->toolMessage().toStdString();
    return std::get<DesktopSnapshotResult>(r);
  }
  DesktopActionOutcome perform(DesktopElementAction a, const char* id) {
    return runTask(executor.perform(a, QString::fromLatin1(id), {}));
  }
};

TEST_F(ExecutorFixture, WorkedExampleGivesElevenLinesAndTenIds) {
  auto app = add(0, "AXApplication", QStringLiteral("Editor"), "application");
  auto window = add(app, "AXWindow", QStringLiteral("Report"), "standard window");
  ax->tree.at(window).attributes.frame = DesktopRect{120.4, 88.6, 800, 600.5};
  ax->tree.at(window).attributes.isFocused = true;
  auto bar = add(app, "AXMenuBar", std::nullopt, "menu bar");
  auto file = add(bar, "AXMenuBarItem", QStringLiteral("File"), "menu bar item");
  auto menu = add(file, "AXMenu", std::nullopt, "menu");
  add(menu, "AXMenuItem", QStringLiteral("New"), "menu item");
  add(menu, "AXMenuItem", QStringLiteral("Open\u2026"), "menu item");
  auto scroll = add(window, "AXScrollArea", std::nullopt, "scroll area");
  auto textArea = add(scroll, "AXTextArea", std::nullopt, "text entry area");
  ax->tree.at(textArea).attributes.value = QStringLiteral("Hello \"world\"");
  ax->tree.at(textArea).attributes.isFocused = true;
  ax->tree.at(textArea).keyboardFocus = true;
  add(window, "AXToolbar", std::nullopt, "toolbar");
  auto share = add(window, "AXButton", QStringLiteral("Share"), "button");
  ax->tree.at(share).attributes.hint = QStringLiteral("Share this document");
  ax->tree.at(share).attributes.supportedActions = {DesktopElementAction::press, DesktopElementAction::showMenu};
  ax->frontmost = app;

  const auto r = snapshotOk();
  EXPECT_EQ(r.text.toStdString(),
            "[focused] [e10] AXTextArea roleDescription=\"text entry area\" value=\"Hello \\\"world\\\"\" focused\n"
            "[e1] AXApplication \"Editor\" roleDescription=\"application\"\n"
            "  [e2] AXMenuBar roleDescription=\"menu bar\"\n"
            "    [e3] AXMenuBarItem \"File\" roleDescription=\"menu bar item\"\n"
            "      [e4] AXMenu roleDescription=\"menu\"\n"
            "        [e5] AXMenuItem \"New\" roleDescription=\"menu item\"\n"
            "        [e6] AXMenuItem \"Open\u2026\" roleDescription=\"menu item\"\n"
            "  [e7] AXWindow \"Report\" roleDescription=\"standard window\" (120,89 800x601) focused\n"
            "    [e8] AXToolbar roleDescription=\"toolbar\"\n"
            "    [e9] AXButton \"Share\" roleDescription=\"button\" hint=\"Share this document\" actions=\"showMenu\"\n"
            "    [e10] AXTextArea roleDescription=\"text entry area\" value=\"Hello \\\"world\\\"\" focused");
  EXPECT_EQ(r.elementCount, 10);
  EXPECT_EQ(executor.elements().size(), 10u);
  EXPECT_EQ(executor.elements()[8], share);
  EXPECT_EQ(executor.elementRegistry().value(QStringLiteral("e10")), 9);
}

TEST_F(ExecutorFixture, WalkReadsOnlyTheRowsItCanShow) {
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  ax->frontmost = app;
  auto list = add(app, "AXList", QStringLiteral("L"));
  ax->tree.at(list).makesChildrenOnDemand = true;  // as tables and long lists do
  for (int i = 0; i < 1000; ++i) add(list, "AXRow", QString::number(i));
  const auto r = snapshotOk();
  EXPECT_EQ(r.elementCount, 2 + 24);
  EXPECT_TRUE(r.text.endsWith(QStringLiteral("\n    \u2026 (+976 more rows)")));
  EXPECT_EQ(ax->tree.childrenFetched, 1 + 24);  // the list's 1,000 rows were never fetched whole
}

TEST_F(ExecutorFixture, WalkDepthLimitCountsCollectionsOnly) {
  auto at = add(0, "AXApplication", QStringLiteral("A"));
  ax->frontmost = at;
  for (int d = 1; d <= 11; ++d) at = add(at, "AXGroup", QString::number(d));
  auto list = add(at, "AXList", QStringLiteral("deep list"));      // depth 12
  auto group = add(at, "AXGroup", QStringLiteral("deep group"));  // depth 12
  for (int i = 0; i < 3; ++i) {
    add(list, "AXRow", QString::number(i));
    add(group, "AXRow", QString::number(i));
  }
  const auto r = snapshotOk();
  const auto l = r.text.split(QLatin1Char('\n'));
  EXPECT_EQ(r.elementCount, 14);
  EXPECT_TRUE(l.at(l.size() - 2).endsWith(QStringLiteral("\"deep list\"")));
  EXPECT_EQ(l.last(), QString(26, QLatin1Char(' ')) + QStringLiteral("\u2026 (+3 more rows)"));
}

TEST_F(ExecutorFixture, MenuBudgetDropsLaterMenuElementsWithTheirSubtrees) {
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  ax->frontmost = app;
  auto bar = add(app, "AXMenuBar");
  add(bar, "AXButton", QStringLiteral("not an item"));  // left out of a menu bar without a count
  for (int m = 0; m < 7; ++m) {
    auto item = add(bar, "AXMenuBarItem", QStringLiteral("M%1").arg(m));
    auto menu = add(item, "AXMenu");
    for (int i = 0; i < 20; ++i) add(menu, "AXMenuItem", QStringLiteral("%1.%2").arg(m).arg(i));
  }
  const auto r = snapshotOk();
  // Menus take 21 each: the sixth menu gets 15 of its 21, and the seventh menu is dropped whole.
  EXPECT_FALSE(r.text.contains(QStringLiteral("not an item")));
  EXPECT_EQ(r.elementCount, 1 + 1 + 7 + 120);
  EXPECT_TRUE(r.text.contains(QStringLiteral("\"5.13\"")));
  EXPECT_FALSE(r.text.contains(QStringLiteral("\"5.14\"")));
  EXPECT_TRUE(r.text.contains(QStringLiteral("    [e20] AXMenuBarItem \"M6\"\n      \u2026 (+1 more rows)")) ||
              r.text.contains(QStringLiteral("AXMenuBarItem \"M6\"\n      \u2026 (+1 more rows)")))
      << r.text.toStdString();
  EXPECT_FALSE(r.text.contains(QStringLiteral("truncated")));
}

TEST_F(ExecutorFixture, FocusedElementBeyondTheBudgetGetsTheNextId) {
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  ax->frontmost = app;
  for (int i = 0; i < 450; ++i) add(app, "AXButton", QString::number(i));
  auto late = ax->tree.elements.size();
  ax->tree.at(late).keyboardFocus = true;
  auto r = snapshotOk();
  EXPECT_EQ(r.elementCount, 401);
  EXPECT_TRUE(r.text.startsWith(QStringLiteral("[focused] [e401] AXButton \"449\"")));
  EXPECT_EQ(executor.elements().size(), 401u);
  EXPECT_EQ(executor.elements().back(), late);

  ax->tree.at(late).keyboardFocus = false;
  ax->tree.at(12).keyboardFocus = true;  // the 11th button, e12
  r = snapshotOk();
  EXPECT_EQ(r.elementCount, 400);
  EXPECT_TRUE(r.text.startsWith(QStringLiteral("[focused] [e12] AXButton \"10\"")));
}

// [eN] in the text always names the Nth element of the executor's list, whatever the tree.
TEST_F(ExecutorFixture, RandomTreesKeepIdsAndElementsInStep) {
  const char* roles[] = {"AXGroup", "AXButton", "AXList", "AXMenu", "AXMenuBar", "AXMenuBarItem", "AXWindow",
                         "AXToolbar", "AXTextField", "AXScrollArea", "AXUnknown", "AXRow", "AXTable"};
  std::mt19937 rng(20261214);
  for (int round = 0; round < 60; ++round) {
    ax = std::make_shared<FakeDesktopAccessibility>();
    AXDesktopActionExecutor ex(ax, [] { return true; });
    const auto app = ax->tree.add(0, QStringLiteral("AXApplication"), QStringLiteral("n1"));
    std::vector<std::pair<DesktopElementRef, int>> open{{app, 0}};
    const int size = 50 + static_cast<int>(rng() % 900);
    for (int i = 0; i < size; ++i) {
      const auto [parent, depth] = open[rng() % open.size()];
      const char* role = roles[rng() % std::size(roles)];
      const bool titled = rng() % 3 != 0;
      const auto ref = ax->tree.add(parent, QString::fromLatin1(role),
                                    titled ? std::optional<QString>(QStringLiteral("n%1").arg(i + 2)) : std::nullopt);
      ax->tree.at(ref).attributes.isFocused = rng() % 7 == 0;
      if (rng() % 40 == 0) ax->tree.at(ref).keyboardFocus = true;
      if (depth < 16) open.emplace_back(ref, depth + 1);
    }
    ax->frontmost = app;
    const auto result = runTask(ex.snapshot(std::nullopt, {}));
    const auto& r = std::get<DesktopSnapshotResult>(result);
    int checked = 0;
    for (const QString& line : r.text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("[focused] "))) {
        const QString id = line.mid(11).section(QLatin1Char(']'), 0, 0);
        const int n = id.mid(1).toInt();
        ASSERT_EQ(ex.elementRegistry().value(id, -1), n - 1);
        EXPECT_TRUE(ax->tree.at(ex.elements().at(static_cast<std::size_t>(n - 1))).keyboardFocus);
        continue;
      }
      const auto open = line.indexOf(QLatin1Char('['));
      if (open < 0) continue;
      const auto close = line.indexOf(QLatin1Char(']'), open);
      const QString id = line.mid(open + 1, close - open - 1);
      const int n = id.mid(1).toInt();
      ASSERT_EQ(ex.elementRegistry().value(id, -1), n - 1) << id.toStdString();
      const auto& element = ax->tree.at(ex.elements().at(static_cast<std::size_t>(n - 1)));
      ASSERT_EQ(*element.role, line.mid(close + 2).section(QLatin1Char(' '), 0, 0)) << "round " << round << " " << id.toStdString();
      if (element.attributes.title) {
        ASSERT_TRUE(line.contains(QLatin1Char('"') + *element.attributes.title + QLatin1Char('"'))) << line.toStdString();
      }
      ++checked;
    }
    // The focused element may need one id beyond the listed ones.
    EXPECT_EQ(static_cast<int>(ex.elements().size()), r.elementCount) << "round " << round;
    EXPECT_TRUE(r.elementCount == checked || r.elementCount == checked + 1) << "round " << round;
  }
}

TEST_F(ExecutorFixture, SnapshotFailuresLeaveNoIds) {
  auto app = add(0, "AXApplication", QStringLiteral("Finder"));
  add(app, "AXButton", QStringLiteral("B"));
  ax->apps = {{QStringLiteral("Mail"), 0}, {QStringLiteral("Finder"), app}};

  struct Case {
    const char* name;
    std::optional<QString> app;
    bool permission;
    QString message;
  };
  const std::vector<Case> cases = {
      {"no frontmost app", std::nullopt, true, QStringLiteral("Could not find a running app named 'frontmost application'.")},
      {"no app by that name", QStringLiteral("Safari"), true, QStringLiteral("Could not find a running app named 'Safari'.")},
      {"permission missing", QStringLiteral("fin"), false,
       QStringLiteral("Accessibility permission is required before desktop actions can inspect or control apps.")},
  };
  for (const auto& c : cases) {
    permission = true;
    ASSERT_TRUE(std::holds_alternative<DesktopSnapshotResult>(snapshot(QStringLiteral("fin"))));  // contains, any case
    EXPECT_TRUE(perform(DesktopElementAction::press, "e2").success) << c.name;
    permission = c.permission;
    const auto r = snapshot(c.app);
    ASSERT_TRUE(std::holds_alternative<DesktopActionError>(r)) << c.name;
    EXPECT_EQ(std::get<DesktopActionError>(r).toolMessage(), c.message) << c.name;
    EXPECT_EQ(perform(DesktopElementAction::press, "e2").message,
              QStringLiteral("Unknown or stale elementId 'e2'. Call kestrin.desktop_snapshot again before acting."))
        << c.name;
  }
}

class RecordingVisualizer : public DesktopActionVisualizing {
 public:
  Task<void> animateAction(DesktopRect frame, std::stop_token) override {
    frames.push_back(frame);
    co_return;
  }
  void concealForScreenshot() override { events << QStringLiteral("conceal"); }
  void revealAfterScreenshot() override { events << QStringLiteral("reveal"); }
  std::vector<DesktopRect> frames;
  QStringList events;
};

TEST_F(ExecutorFixture, ActionsResolveIdsAnimateAndReportErrorNumbers) {
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  auto button = add(app, "AXButton", QStringLiteral("B"));
  ax->tree.at(button).attributes.frame = DesktopRect{10, 20, 30, 40};
  auto field = add(app, "AXTextField", QStringLiteral("F"));  // no frame: no cue, the call is still made
  ax->frontmost = app;
  auto visualizer = std::make_shared<RecordingVisualizer>();
  executor.setVisualizer(visualizer);

  EXPECT_EQ(perform(DesktopElementAction::press, "e1").message,
            QStringLiteral("Unknown or stale elementId 'e1'. Call kestrin.desktop_snapshot again before acting."));
  snapshotOk();
  EXPECT_EQ(perform(DesktopElementAction::press, "E2").success, false);  // ids are case-sensitive

  struct Case {
    DesktopElementAction action;
    bool animates;
  };
  for (const auto& c : {Case{DesktopElementAction::press, true}, Case{DesktopElementAction::open, true},
                        Case{DesktopElementAction::select, true}, Case{DesktopElementAction::showMenu, true},
                        Case{DesktopElementAction::focus, false}, Case{DesktopElementAction::raise, false}}) {
    visualizer->frames.clear();
    ax->calls.clear();
    EXPECT_EQ(perform(c.action, "e2"), (DesktopActionOutcome{true, QStringLiteral("ok")}));
    EXPECT_EQ(visualizer->frames.size(), c.animates ? 1u : 0u) << rawValue(c.action).toStdString();
    ASSERT_EQ(ax->calls.size(), 1u);
    EXPECT_EQ(ax->calls[0].element, button);
    EXPECT_EQ(ax->calls[0].what, rawValue(c.action));
  }

  ax->nextCode = ax_error::invalidUIElement;
  EXPECT_EQ(perform(DesktopElementAction::press, "e2").message,
            QStringLiteral("Accessibility action failed for elementId 'e2' with AXError -25202."));
  ax->focused = field;
  EXPECT_EQ(runTask(executor.setText(agentText(QStringLiteral("x")), QStringLiteral("focused"), DesktopSetTextMode::insert, {})).message,
            QStringLiteral("Accessibility text update failed for elementId 'focused' with AXError -25202."));
  ax->nextCode = ax_error::success;
  ax->calls.clear();
  visualizer->frames.clear();
  EXPECT_TRUE(runTask(executor.setText(agentText(QString()), QStringLiteral("e3"), DesktopSetTextMode::replace, {})).success);
  ASSERT_EQ(ax->calls.size(), 1u);
  EXPECT_EQ(ax->calls[0].what, QStringLiteral("replace:"));
  EXPECT_TRUE(visualizer->frames.empty());
  ax->focused.reset();
  EXPECT_EQ(perform(DesktopElementAction::press, "focused").message,
            QStringLiteral("Unknown or stale elementId 'focused'. Call kestrin.desktop_snapshot again before acting."));

  visualizer.reset();  // a visualizer that has gone is simply not used
  EXPECT_TRUE(perform(DesktopElementAction::press, "e2").success);
}

// A write the element answered as done is read back: an element that accepted and ignored it is
// reported with the text-update failure, never "ok".
TEST_F(ExecutorFixture, TextThatDidNotLandIsReportedAsFailed) {
  struct Case {
    const char* label;
    QString before;
    std::optional<std::pair<int, int>> selection;
    bool ignoresWrites;
    DesktopSetTextMode mode;
    QString written;
    bool success;
    QString after;
  };
  const QString kFailed = QStringLiteral("Accessibility text update failed for elementId 'e2' with AXError -25204.");
  const Case cases[] = {
      {"replace lands", QStringLiteral("old"), {}, false, DesktopSetTextMode::replace, QStringLiteral("new"), true, QStringLiteral("new")},
      {"replace ignored", QStringLiteral("old"), {}, true, DesktopSetTextMode::replace, QStringLiteral("new"), false, QStringLiteral("old")},
      {"empty replace ignored", QStringLiteral("old"), {}, true, DesktopSetTextMode::replace, QString(), false, QStringLiteral("old")},
      {"empty replace of an empty text", QString(), {}, true, DesktopSetTextMode::replace, QString(), true, QString()},
      {"insert at the caret lands", QStringLiteral("ab"), {}, false, DesktopSetTextMode::insert, QStringLiteral("\u2713c"), true, QStringLiteral("ab\u2713c")},
      {"insert over a selection lands", QStringLiteral("one two three"), std::pair{4, 7}, false, DesktopSetTextMode::insert,
       QStringLiteral("2"), true, QStringLiteral("one 2 three")},
      {"insert ignored", QStringLiteral("ab"), {}, true, DesktopSetTextMode::insert, QStringLiteral("c"), false, QStringLiteral("ab")},
      {"insert over a selection ignored", QStringLiteral("one two three"), std::pair{4, 7}, true, DesktopSetTextMode::insert,
       QStringLiteral("2"), false, QStringLiteral("one two three")},
  };
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  auto field = add(app, "AXTextField", QStringLiteral("F"));
  ax->frontmost = app;
  snapshotOk();
  for (const Case& c : cases) {
    ax->tree.at(field).text = c.before;
    ax->tree.at(field).selection = c.selection;
    ax->tree.at(field).ignoresWrites = c.ignoresWrites;
    const auto outcome = runTask(executor.setText(agentText(c.written), QStringLiteral("e2"), c.mode, {}));
    EXPECT_EQ(outcome.success, c.success) << c.label;
    EXPECT_EQ(outcome.message, c.success ? QStringLiteral("ok") : kFailed) << c.label;
    EXPECT_EQ(ax->tree.at(field).text, c.after) << c.label;
  }
}

// One typing executor over an application holding one field, e2, that the keyboard can reach.
struct TypingRig {
  explicit TypingRig(const QString& fieldName = QStringLiteral("F"))
      : field(ax->tree.add(app, QStringLiteral("AXTextField"), fieldName)) {
    typing.setKeyboardTextEntry(keyboard);
  }
  // Brings the application to the front and takes the snapshot that names the field e2.
  bool snapshot() {
    ax->frontmost = app;
    return std::holds_alternative<DesktopSnapshotResult>(runTask(typing.snapshot(std::nullopt, {})));
  }

  std::shared_ptr<FakeDesktopAccessibility> ax = std::make_shared<FakeDesktopAccessibility>();
  AXDesktopActionExecutor typing{ax, [] { return true; }};
  std::shared_ptr<test::FakeKeyboardTextEntry> keyboard = std::make_shared<test::FakeKeyboardTextEntry>(*ax);
  DesktopElementRef app = ax->tree.add(0, QStringLiteral("AXApplication"), QStringLiteral("A"));
  DesktopElementRef field;
};

// A password field's text is never read: a write is judged by the number of characters the field
// holds before and after. A write the field ignored is typed where a person could type; one that
// changed the field into other text cannot be put back and says so; a replacement of the same
// length, which the count cannot tell from none, empties the field and writes the text again, or
// types both where the field ignores the writes. "ok" only with that evidence.
TEST_F(ExecutorFixture, PasswordFieldIsJudgedByItsCharacterCount) {
  struct Case {
    const char* label;
    QString before;
    std::pair<int, int> selection;
    bool ignores, focusable, selectsAllOnFocus;
    int maxLength;
    DesktopSetTextMode mode;
    QString written;
    QString message;  // "ok", an AX error number, or "other" for the changed-field failure
    QString after;
    QStringList typed;
  };
  const auto insert = DesktopSetTextMode::insert;
  const auto replace = DesktopSetTextMode::replace;
  const QStringList none;
  const Case cases[] = {
      {"the write lands: insert", QStringLiteral("abc"), {3, 3}, false, true, false, -1, insert, QStringLiteral("def"),
       QStringLiteral("ok"), QStringLiteral("abcdef"), none},
      {"the write lands: replace", QStringLiteral("abc"), {3, 3}, false, true, false, -1, replace, QStringLiteral("s3cret"),
       QStringLiteral("ok"), QStringLiteral("s3cret"), none},
      {"ignored write typed at its caret", QStringLiteral("abc"), {1, 1}, true, true, false, -1, insert, QStringLiteral("def"),
       QStringLiteral("ok"), QStringLiteral("adefbc"), {QStringLiteral("insert:def@42 secret")}},
      {"ignored write typed: replace", QStringLiteral("abc"), {3, 3}, true, true, false, -1, replace, QStringLiteral("s3cret"),
       QStringLiteral("ok"), QStringLiteral("s3cret"), {QStringLiteral("replace:s3cret@42 secret")}},
      {"ignored and not focusable", QStringLiteral("abc"), {3, 3}, true, false, false, -1, insert, QStringLiteral("def"),
       QStringLiteral("-25204"), QStringLiteral("abc"), none},
      {"selects all on focus: typed at the caret it had", QStringLiteral("1234"), {4, 4}, true, true, true, -1, insert,
       QStringLiteral("56"), QStringLiteral("ok"), QStringLiteral("123456"), {QStringLiteral("insert:56@42 secret")}},
      {"cut at the maximum length", QStringLiteral("abc"), {3, 3}, false, true, false, 4, insert, QStringLiteral("def"),
       QStringLiteral("other"), QStringLiteral("abcd"), none},
      {"same length: emptied first, then written again, so that the count tells", QStringLiteral("abc"), {3, 3}, false, true,
       false, -1, replace, QStringLiteral("xyz"), QStringLiteral("ok"), QStringLiteral("xyz"), none},
      {"same length, no focus to be had (GTK 4): emptied and written again", QStringLiteral("abc"), {3, 3}, false, false,
       false, -1, replace, QStringLiteral("xyz"), QStringLiteral("ok"), QStringLiteral("xyz"), none},
      {"same length, ignored: emptied first, then typed", QStringLiteral("abc"), {3, 3}, true, true, false, -1, replace,
       QStringLiteral("xyz"), QStringLiteral("ok"), QStringLiteral("xyz"),
       {QStringLiteral("replace:@42 secret"), QStringLiteral("replace:xyz@42 secret")}},
      {"same length, ignored, not focusable", QStringLiteral("abc"), {3, 3}, true, false, false, -1, replace,
       QStringLiteral("xyz"), QStringLiteral("-25204"), QStringLiteral("abc"), none},
  };
  const QString failed = QStringLiteral("Accessibility text update failed for elementId 'e2' with AXError %1.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TypingRig rig(QStringLiteral("Secret"));
    auto& fresh = rig.ax;
    auto& e = fresh->tree.at(rig.field);
    e.text = c.before;
    e.selection = c.selection;
    e.password = true;
    e.ignoresWrites = c.ignores;
    e.focusable = c.focusable;
    e.selectsAllOnFocus = c.selectsAllOnFocus;
    e.maxLength = c.maxLength;
    e.processID = 42;
    ASSERT_TRUE(rig.snapshot());
    fresh->textReads = 0;
    const auto outcome = runTask(rig.typing.setText(agentText(c.written), QStringLiteral("e2"), c.mode, {}));
    if (c.message == QLatin1String("ok")) {
      EXPECT_EQ(outcome, (DesktopActionOutcome{true, QStringLiteral("ok")}));
    } else if (c.message == QLatin1String("other")) {
      EXPECT_EQ(outcome.message, failed.arg(QStringLiteral("-25204")) +
                                     QStringLiteral(" The field now holds other text, and its old text could not be put back."));
    } else {
      EXPECT_EQ(outcome.message, failed.arg(c.message));
    }
    EXPECT_EQ(e.text, c.after);
    EXPECT_EQ(rig.keyboard->entries, c.typed);
    EXPECT_EQ(fresh->textReads, 0);  // the text itself is never read
  }

  // The call's own error stays.
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  auto field = add(app, "AXTextField", QStringLiteral("Secret"));
  ax->tree.at(field).text = QString();
  ax->tree.at(field).password = true;
  ax->frontmost = app;
  snapshotOk();
  ax->nextCode = ax_error::invalidUIElement;
  EXPECT_EQ(runTask(executor.setText(agentText(QStringLiteral("hunter2")), QStringLiteral("e2"), DesktopSetTextMode::replace, {})).message,
            QStringLiteral("Accessibility text update failed for elementId 'e2' with AXError -25202."));
}

// A field that ignores the write or takes none through its interface gets the text from the
// keyboard once it has the focus, when a person could type into it; the result is read back.
TEST_F(ExecutorFixture, FieldThatIgnoresTheWriteIsTypedInto) {
  struct Case {
    const char* label;
    bool noInterface, ignores, focusable, password, keyboardFails;
    DesktopSetTextMode mode;
    QString message;  // "ok" or the AX error number
    QString after;
    QStringList typed;
  };
  const QStringList none;
  const Case cases[] = {
      {"web field, replace", true, false, true, false, false, DesktopSetTextMode::replace, QStringLiteral("ok"),
       QStringLiteral("new"), {QStringLiteral("replace:new@42")}},
      {"web field, insert at the end", true, false, true, false, false, DesktopSetTextMode::insert, QStringLiteral("ok"),
       QStringLiteral("oldnew"), {QStringLiteral("insert:new@42")}},
      {"ignored write", false, true, true, false, false, DesktopSetTextMode::replace, QStringLiteral("ok"),
       QStringLiteral("new"), {QStringLiteral("replace:new@42")}},
      {"not focusable: the call's error stays", true, false, false, false, false, DesktopSetTextMode::replace,
       QStringLiteral("-25205"), QStringLiteral("old"), none},
      {"ignored and not focusable", false, true, false, false, false, DesktopSetTextMode::replace,
       QStringLiteral("-25204"), QStringLiteral("old"), none},
      {"the keyboard could not type", true, false, true, false, true, DesktopSetTextMode::replace,
       QStringLiteral("-25204"), QStringLiteral("old"), {QStringLiteral("replace:new@42")}},
      {"web password field: the text is typed as a secret (emptied first: the count cannot tell \"old\" from \"new\")",
       true, false, true, true, false, DesktopSetTextMode::replace, QStringLiteral("ok"), QStringLiteral("new"),
       {QStringLiteral("replace:@42 secret"), QStringLiteral("replace:new@42 secret")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TypingRig rig;
    auto& fresh = rig.ax;
    auto& keyboard = rig.keyboard;
    keyboard->fails = c.keyboardFails;
    auto& e = fresh->tree.at(rig.field);
    e.text = QStringLiteral("old");
    e.noEditableInterface = c.noInterface;
    e.ignoresWrites = c.ignores;
    e.focusable = c.focusable;
    e.password = c.password;
    e.processID = 42;
    ASSERT_TRUE(rig.snapshot());
    const auto outcome = runTask(rig.typing.setText(agentText(QStringLiteral("new")), QStringLiteral("e2"), c.mode, {}));
    EXPECT_EQ(outcome.message, c.message == QLatin1String("ok")
                                   ? c.message
                                   : QStringLiteral("Accessibility text update failed for elementId 'e2' with AXError %1.").arg(c.message));
    EXPECT_EQ(e.text, c.after);
    EXPECT_EQ(keyboard->entries, c.typed);
    if (!c.typed.isEmpty()) {
      EXPECT_EQ(fresh->focused, std::optional<DesktopElementRef>(rig.field));
    }
  }
}

// A field that changes what it is given, or selects all of its text as it takes the focus, never
// loses its text to set_text: an insertion is typed at the caret the field had, a write that
// changed the field into something else is put back (through the interface, else the keyboard),
// and a field that could not be put back is reported as changed. "ok" only with the text there.
TEST_F(ExecutorFixture, FieldKeepsItsTextWhenTheWriteCannotLandWhole) {
  struct Case {
    const char* label;
    QString before;
    std::optional<std::pair<int, int>> selection;
    bool noInterface, ignores, upperCases;
    int maxLength;
    DesktopSetTextMode mode;
    QString written;
    bool ok;
    QString after;
    QStringList typed;
  };
  const auto insert = DesktopSetTextMode::insert;
  const auto replace = DesktopSetTextMode::replace;
  const QStringList none;
  const Case cases[] = {
      {"cut at the maximum length: put back, nothing typed", QStringLiteral("abc"), std::pair{0, 0}, false, false, false, 6,
       insert, QStringLiteral("defgh"), false, QStringLiteral("abc"), none},
      {"fits the maximum length", QStringLiteral("abc"), std::pair{0, 0}, false, false, false, 6, insert,
       QStringLiteral("de"), true, QStringLiteral("deabc"), none},
      {"upper-cased replacement: put back", QStringLiteral("ABC"), {}, false, false, true, -1, replace, QStringLiteral("xy"),
       false, QStringLiteral("ABC"), none},
      {"ignored write typed at the caret, not over what focus selected", QStringLiteral("abc"), std::pair{1, 1}, false, true,
       false, -1, insert, QStringLiteral("xy"), true, QStringLiteral("axybc"), {QStringLiteral("insert:xy@42")}},
      {"ignored write typed over the selection it had", QStringLiteral("one two"), std::pair{4, 7}, false, true, false, -1,
       insert, QStringLiteral("2"), true, QStringLiteral("one 2"), {QStringLiteral("insert:2@42")}},
      {"typed text cut short: put back by the keyboard", QStringLiteral("abc"), std::pair{1, 1}, false, true, false, 6, insert,
       QStringLiteral("defgh"), false, QStringLiteral("abc"), {QStringLiteral("insert:defgh@42"), QStringLiteral("replace:abc@42")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TypingRig rig;
    auto& e = rig.ax->tree.at(rig.field);
    e.text = c.before;
    e.selection = c.selection;
    e.noEditableInterface = c.noInterface;
    e.ignoresWrites = c.ignores;
    e.upperCases = c.upperCases;
    e.maxLength = c.maxLength;
    e.selectsAllOnFocus = true;
    e.focusable = true;
    e.processID = 42;
    ASSERT_TRUE(rig.snapshot());
    const auto outcome = runTask(rig.typing.setText(agentText(c.written), QStringLiteral("e2"), c.mode, {}));
    EXPECT_EQ(outcome.message, c.ok ? QStringLiteral("ok")
                                    : QStringLiteral("Accessibility text update failed for elementId 'e2' with AXError -25204."));
    EXPECT_EQ(e.text, c.after);
    EXPECT_EQ(rig.keyboard->entries, c.typed);
  }

  // A web field that upper-cases what is typed takes neither the text nor its old text back: the
  // failure says that the field was left changed.
  TypingRig rig;
  auto& e = rig.ax->tree.at(rig.field);
  e.text = QStringLiteral("abc");
  e.noEditableInterface = true;
  e.upperCases = true;
  e.focusable = true;
  e.processID = 42;
  ASSERT_TRUE(rig.snapshot());
  const auto outcome = runTask(rig.typing.setText(agentText(QStringLiteral("xy")), QStringLiteral("e2"), insert, {}));
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.message.endsWith(QStringLiteral("its old text could not be put back."))) << outcome.message.toStdString();
  EXPECT_EQ(e.text, QStringLiteral("ABC"));
}

// A write into a document goes to the paragraph that holds its caret, and is read back there.
TEST_F(ExecutorFixture, DocumentTakesTextInTheParagraphWithTheCaret) {
  auto app = add(0, "AXApplication", QStringLiteral("Writer"));
  auto document = add(app, "AXTextArea", QStringLiteral("Document"));
  add(document, "AXTextArea");
  auto second = add(document, "AXTextArea");
  ax->tree.at(second).text = QStringLiteral("Second");
  ax->tree.at(document).writesInto = second;
  ax->frontmost = app;
  snapshotOk();
  ax->calls.clear();
  EXPECT_EQ(runTask(executor.setText(agentText(QStringLiteral("Written")), QStringLiteral("e2"), DesktopSetTextMode::replace, {})).message,
            QStringLiteral("ok"));
  ASSERT_EQ(ax->calls.size(), 1u);
  EXPECT_EQ(ax->calls[0].element, second);
  EXPECT_EQ(ax->tree.at(second).text, QStringLiteral("Written"));
}

class FakeCapture : public DesktopScreenCapturing {
 public:
  Task<Capture> captureCursorScreenAsPNG(int maxDimension, std::stop_token) override {
    lastMax = maxDimension;
    co_return next;
  }
  Capture next;
  int lastMax = 0;
};

TEST(AXDesktopActionExecutorScreenshot, HidesTheCueForTheCaptureAndShowsItAgain) {
  auto capture = std::make_shared<FakeCapture>();
  AXDesktopActionExecutor executor(std::make_shared<FakeDesktopAccessibility>(), [] { return false; }, capture);
  auto visualizer = std::make_shared<RecordingVisualizer>();
  executor.setVisualizer(visualizer);

  capture->next.png = QByteArray("\x89PNG");
  auto r = runTask(executor.screenshot({}));
  EXPECT_EQ(std::get<QByteArray>(r), QByteArray("\x89PNG"));  // needs no accessibility permission
  EXPECT_EQ(capture->lastMax, 1568);

  capture->next = {std::nullopt, QStringLiteral("The display is gone.")};
  r = runTask(executor.screenshot({}));
  EXPECT_EQ(std::get<DesktopActionError>(r).toolMessage(), QStringLiteral("Desktop capture failed: The display is gone."));
  EXPECT_EQ(visualizer->events, (QStringList{"conceal", "reveal", "conceal", "reveal"}));
}

TEST_F(ExecutorFixture, DeadlineEndsTheWalkAndSaysSo) {
  auto app = add(0, "AXApplication", QStringLiteral("A"));
  ax->frontmost = app;
  auto window = add(app, "AXWindow", QStringLiteral("W"));
  for (int i = 0; i < 20; ++i) add(window, "AXButton", QString::number(i));
  ax->readBudget = 8;
  const auto r = snapshotOk();
  const auto l = r.text.split(QLatin1Char('\n'));
  EXPECT_EQ(l.last(), QStringLiteral("\u2026 truncated (snapshot time limit reached; the app answered too slowly)"));
  EXPECT_LT(r.elementCount, 22);
  EXPECT_TRUE(r.text.contains(QStringLiteral("more rows)")));

  ax->readBudget = 0;  // nothing read at all: an empty tree, still a result
  EXPECT_EQ(snapshotOk().elementCount, 0);
}

}  // namespace
}  // namespace kestrin
