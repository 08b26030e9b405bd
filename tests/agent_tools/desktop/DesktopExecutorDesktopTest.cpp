// The desktop executor against real Qt and GTK applications over AT-SPI, in the headless session.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <functional>

#include "support/AgentText.h"
#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FixtureApp;
using test::fixturePath;
using test::runTask;
using test::sharedService;

class DesktopExecutorTest : public ::testing::Test {
 protected:
  // How long a fixture may take to start: the sanitizer build's GTK fixture on a loaded machine
  // takes many seconds.
  static constexpr std::chrono::seconds kStartLimit{60};

  AXDesktopActionExecutor executor{sharedService(), [] { return true; }};

  QString snapshotText(std::optional<QString> app) {
    // The application registers with the accessibility bus shortly after it shows its window,
    // the window manager activates it a moment later, and only then does the focused element
    // report its focus.
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto r = runTask(executor.snapshot(app, {}));
      if (auto* ok = std::get_if<DesktopSnapshotResult>(&r);
          ok && ok->elementCount > 3 && ok->text.startsWith(QStringLiteral("[focused]")) &&
          ok->text.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral(" focused")) &&
          ok->text.contains(QRegularExpression(QStringLiteral("\n  \\[e2\\] AXWindow .* focused\n")))) {
        return ok->text;
      }
      test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no snapshot of " << app.value_or(QStringLiteral("frontmost")).toStdString();
    return {};
  }

  // The id of the first element line that contains needle.
  static QString idOf(const QString& text, const QString& needle) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("[focused]")) || !line.contains(needle)) continue;
      static const QRegularExpression id(QStringLiteral("\\[(e\\d+)\\]"));
      return id.match(line).captured(1);
    }
    ADD_FAILURE() << "no line with " << needle.toStdString();
    return {};
  }

  // The next snapshot of the application that shows needle (what opens takes a moment to appear).
  QString runUntilSnapshotShows(const QString& needle, const QString& app = QStringLiteral("kestrin-qt-fixture")) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto r = runTask(executor.snapshot(app, {}));
      if (auto* ok = std::get_if<DesktopSnapshotResult>(&r); ok && ok->text.contains(needle)) return ok->text;
      test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no snapshot shows " << needle.toStdString();
    return {};
  }

  DesktopActionOutcome perform(DesktopElementAction action, const QString& id) {
    return runTask(executor.perform(action, id, {}));
  }

  // The snapshot once it shows what a change did (a change takes a moment to appear).
  QString snapshotOnceItShows(const QString& app, const std::function<bool(const QString&)>& shows, const char* step) {
    QString text;
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto r = runTask(executor.snapshot(app, {}));
      if (auto* ok = std::get_if<DesktopSnapshotResult>(&r)) {
        text = ok->text;
        if (shows(text)) return text;
      }
      test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << step << ": never shown\n" << text.toStdString();
    return text;
  }

  // Both read paths on the same tree, the rounds' from a kept cache when nothing changed since the
  // last snapshot; the rounds' text.
  QString bothReadPaths(const QString& app, const char* step) {
    auto r = runTask(executor.snapshot(app, {}));
    sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::plain);
    auto p = runTask(executor.snapshot(app, {}));
    sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::batch);
    const auto* rounds = std::get_if<DesktopSnapshotResult>(&r);
    const auto* plain = std::get_if<DesktopSnapshotResult>(&p);
    EXPECT_TRUE(rounds && plain) << step;
    if (!rounds || !plain) return QString();
    EXPECT_EQ(rounds->text, plain->text) << step;
    return rounds->text;
  }

  static QString focusedLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }
  DesktopActionOutcome setText(const QString& text, const QString& id, DesktopSetTextMode mode) {
    return runTask(executor.setText(test::agentText(text), id, mode, {}));
  }
};

TEST_F(DesktopExecutorTest, QtSnapshotShowsTheWindowAsTheAgentReadsIt) {
  FixtureApp app(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString text = snapshotText(QStringLiteral("QT-FIXTURE"));  // contained, any case
  const QStringList expected = {
      QStringLiteral("[focused] [e42] AXTextField \"Name field\" roleDescription=\"text\" value=\"He said \\\"hi\\\" \\\\ bye\" focused"),
      QStringLiteral("[e1] AXApplication \"kestrin-qt-fixture\""),
      QStringLiteral("      [e4] AXMenuBarItem \"File\" roleDescription=\"menu item\" actions=\"showMenu\""),
      QStringLiteral("          [e29] AXMenuItem \"Item 24\" roleDescription=\"menu item\""),
      QStringLiteral("          \u2026 (+106 more rows)"),
      QStringLiteral("    [e36] AXButton \"Share\" roleDescription=\"push button\" hint=\"Share this document\""),
      QStringLiteral("    [e37] AXButton \"Unavailable\" roleDescription=\"push button\" disabled"),
      QStringLiteral("    [e38] AXButton \"Options\" roleDescription=\"push button\" actions=\"showMenu\""),
      QStringLiteral("    [e43] AXTextArea \"Notes\" roleDescription=\"text\" value=\"line one\\nline two\""),
      QStringLiteral("    [e44] AXGroup \"Level 1\" roleDescription=\"frame\""),
      QStringLiteral("    [e55] AXList \"Rows\" roleDescription=\"list\""),
      // Qt reports the rows scrolled out of the list's view as neither showing nor visible.
      QStringLiteral("      [e76] AXRow \"Row 21\" roleDescription=\"list item\""),
      QStringLiteral("      \u2026 (+6 more rows)"),
  };
  for (const QString& line : expected) {
    EXPECT_TRUE(text.contains(line + QLatin1Char('\n')) || text.endsWith(line) ||
                (line.startsWith(QStringLiteral("[e1]")) && text.contains(line)))
        << "missing: " << line.toStdString() << "\n" << text.toStdString();
  }
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\n  \\[e2\\] AXWindow \"Kestrin Qt Fixture\" roleDescription=\"frame\" \\(\\d+,\\d+ 700x900\\) focused\n"))))
      << text.toStdString();
  // The nest is cut at the depth limit, which counts listed levels: level 11 is the last one read,
  // and what lies below it is counted.
  EXPECT_TRUE(text.contains(QStringLiteral("\"Level 10\"")));
  EXPECT_TRUE(text.contains(QStringLiteral("[e54] AXGroup \"Level 11\" roleDescription=\"frame\"\n") +
                            QString(26, QLatin1Char(' ')) + QStringLiteral("\u2026 (+1 more rows)\n")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("\"Level 12\"")));

  // Without a name the frontmost application is read: the fixture's window is the active one.
  EXPECT_EQ(snapshotText(std::nullopt), text);
}

TEST_F(DesktopExecutorTest, QtActionsReachTheApplication) {
  FixtureApp app(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  QString text = snapshotText(QStringLiteral("kestrin-qt-fixture"));

  const QString share = idOf(text, QStringLiteral("AXButton \"Share\""));
  EXPECT_EQ(perform(DesktopElementAction::press, share), (DesktopActionOutcome{true, QStringLiteral("ok")}));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 1")));
  EXPECT_TRUE(perform(DesktopElementAction::press, share).success);
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 2")));

  EXPECT_TRUE(perform(DesktopElementAction::focus, idOf(text, QStringLiteral("\"Notes\""))).success);
  EXPECT_TRUE(app.waitForLine(QStringLiteral("focus: Notes")));

  // Qt answers ShowMenu only once its menu has closed again, so the call may time out: what
  // counts is that the menu opened.
  const auto showMenu = perform(DesktopElementAction::showMenu, idOf(text, QStringLiteral("\"Options\"")));
  EXPECT_TRUE(showMenu.success || showMenu.message.endsWith(QStringLiteral("AXError -25204."))) << showMenu.message.toStdString();
  EXPECT_TRUE(app.waitForLine(QStringLiteral("options menu shown")));
  // A closed menu is hidden and has no line; the open one has.
  EXPECT_FALSE(text.contains(QStringLiteral("\"First option\"")));
  const QString open = runUntilSnapshotShows(QStringLiteral("\"First option\""));
  const auto closeMenu = perform(DesktopElementAction::press, idOf(open, QStringLiteral("\"First option\"")));
  EXPECT_TRUE(closeMenu.success) << closeMenu.message.toStdString();
  text = snapshotText(QStringLiteral("kestrin-qt-fixture"));  // the ids of the snapshot with the menu open

  const auto select = perform(DesktopElementAction::select, idOf(text, QStringLiteral("\"Row 3\"")));
  EXPECT_TRUE(select.success) << select.message.toStdString();
  EXPECT_TRUE(app.waitForLine(QStringLiteral("selected: Row 3")));

  // An element that has gone from its application still resolves, and the call on it fails.
  const QString doomed = idOf(text, QStringLiteral("\"Doomed\""));
  EXPECT_TRUE(perform(DesktopElementAction::press, idOf(text, QStringLiteral("\"Vanish\""))).success);
  ASSERT_TRUE(app.waitForLine(QStringLiteral("vanished")));
  EXPECT_EQ(perform(DesktopElementAction::press, doomed).message,
            QStringLiteral("Accessibility action failed for elementId '%1' with AXError -25202.").arg(doomed));
  EXPECT_EQ(perform(DesktopElementAction::press, QStringLiteral("e999")).message,
            QStringLiteral("Unknown or stale elementId 'e999'. Call kestrin.desktop_snapshot again before acting."));
}

TEST_F(DesktopExecutorTest, SetTextReplacesAndInsertsOnQtAndGtk) {
  struct Case {
    const char* fixture;
    const char* prefix;  // what the application prints for the field
  };
  for (const auto& c : {Case{"kestrin-qt-fixture", "name: "}, Case{"kestrin-gtk-fixture", "entry: "}}) {
    FixtureApp app(fixturePath(c.fixture));
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready"), kStartLimit)) << c.fixture;
    const QString text = snapshotText(QString::fromLatin1(c.fixture));
    const QString field = idOf(text, QStringLiteral("\"Name field\""));
    const QString greeting = QStringLiteral("Gr\u00fc\u00dfe \u2713");

    EXPECT_TRUE(setText(greeting, field, DesktopSetTextMode::replace).success) << c.fixture;
    EXPECT_TRUE(app.waitForLine(QString::fromLatin1(c.prefix) + greeting)) << c.fixture << app.lines().join('|').toStdString();
    // The caret is at one end of the new text, so an insertion doubles it either way.
    EXPECT_TRUE(setText(greeting, QStringLiteral("focused"), DesktopSetTextMode::insert).success) << c.fixture;
    EXPECT_TRUE(app.waitForLine(QString::fromLatin1(c.prefix) + greeting + greeting))
        << c.fixture << " " << app.lines().join('|').toStdString();

    EXPECT_TRUE(setText(QString(), field, DesktopSetTextMode::replace).success) << c.fixture;
    EXPECT_TRUE(app.waitForLine(QString::fromLatin1(c.prefix).trimmed())) << c.fixture;

    const auto onButton = setText(QStringLiteral("x"), idOf(text, QStringLiteral("\"Share\"")), DesktopSetTextMode::replace);
    EXPECT_EQ(onButton.message, QStringLiteral("Accessibility text update failed for elementId '%1' with AXError -25205.")
                                    .arg(idOf(text, QStringLiteral("\"Share\""))));
  }
}

// A password field reads back as bullets (GTK) or nothing (Qt): the write is judged by the call's
// answer, and neither the text nor the bullets ever show in a snapshot.
TEST_F(DesktopExecutorTest, PasswordFieldTakesTextAndNeverShowsIt) {
  for (const char* fixture : {"kestrin-qt-fixture", "kestrin-gtk-fixture", "kestrin-gtk4-fixture"}) {
    SCOPED_TRACE(fixture);
    FixtureApp app(fixturePath(fixture), {QStringLiteral("--text-fields")});
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready"), kStartLimit));
    const QString text = runUntilSnapshotShows(QStringLiteral("\"Password field\""), QString::fromLatin1(fixture));
    const QString secret = QStringLiteral("s3cret \u2713");
    for (const QString& snapshot : {text, QString()}) {
      const QString now = snapshot.isEmpty() ? runUntilSnapshotShows(QStringLiteral("\"Password field\""), QString::fromLatin1(fixture))
                                             : snapshot;
      const QString line = now.section(QStringLiteral("\"Password field\""), 1, 1).section(QLatin1Char('\n'), 0, 0);
      EXPECT_FALSE(line.contains(QStringLiteral("value="))) << line.toStdString();
      EXPECT_FALSE(now.contains(QStringLiteral("hunter2")) || now.contains(secret) || now.contains(QChar(0x25CF)))
          << now.toStdString();
      if (!snapshot.isEmpty()) {
        const QString field = idOf(now, QStringLiteral("\"Password field\""));
        EXPECT_EQ(setText(secret, field, DesktopSetTextMode::replace).message, QStringLiteral("ok"));
        EXPECT_TRUE(app.waitForLine(QStringLiteral("password: ") + secret)) << app.lines().join('|').toStdString();
      }
    }
  }
}

// An entry that completes what was written and selects the completion holds the written text:
// the next key a person types replaces the completion.
TEST_F(DesktopExecutorTest, CompletedTextCountsAsWritten) {
  FixtureApp app(fixturePath("kestrin-gtk-fixture"), {QStringLiteral("--text-fields")});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready"), kStartLimit));
  const QString text = runUntilSnapshotShows(QStringLiteral("\"Fruit search\""), QStringLiteral("kestrin-gtk-fixture"));
  const QString field = idOf(text, QStringLiteral("\"Fruit search\""));
  EXPECT_EQ(setText(QStringLiteral("ban"), field, DesktopSetTextMode::replace).message, QStringLiteral("ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("fruit: banana"))) << app.lines().join('|').toStdString();
  // "ap" begins two fruits: the field adds nothing, and the text is exactly what was written.
  EXPECT_EQ(setText(QStringLiteral("ap"), field, DesktopSetTextMode::replace).message, QStringLiteral("ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("fruit: ap"))) << app.lines().join('|').toStdString();
}

TEST_F(DesktopExecutorTest, GtkMenuBarKeepsItsFileMenu) {
  FixtureApp app(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString text = snapshotText(QStringLiteral("gtk-fixture"));
  EXPECT_TRUE(text.contains(QStringLiteral("    [e3] AXMenuBar roleDescription=\"menu bar\"\n"
                                           "      [e4] AXMenuBarItem \"File\" roleDescription=\"menu\"\n"
                                           "        [e5] AXMenuItem \"New\" roleDescription=\"menu item\"\n"
                                           "        [e6] AXMenuItem \"Open\" roleDescription=\"menu item\"\n")))
      << text.toStdString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("[focused] [e12] AXTextField \"Name field\"")));
  EXPECT_TRUE(text.contains(QStringLiteral("AXCell \"beta.png\" roleDescription=\"table cell\"")));

  EXPECT_TRUE(perform(DesktopElementAction::press, idOf(text, QStringLiteral("AXButton \"Share\""))).success);
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 1")));
}

// A menu bar whose menus hold more than the menu budget leaves the window its lines: each menu
// shows its first 24 entries, 120 menu entries in all.
TEST_F(DesktopExecutorTest, GtkBigMenuBarLeavesRoomForTheWindow) {
  FixtureApp app(fixturePath("kestrin-gtk-fixture"), {QStringLiteral("--big-menus")});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString text = snapshotText(QStringLiteral("gtk-fixture"));
  EXPECT_EQ(text.count(QStringLiteral("] AXMenuItem \"")), 120) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("AXMenuItem \"Big 1.24\" roleDescription=\"menu item\"\n"
                                           "        \u2026 (+6 more rows)\n")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("\"Big 1.25\"")));
  for (const char* content : {"AXButton \"Share\"", "AXTextField \"Name field\"", "AXCell \"beta.png\""}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(content))) << content << "\n" << text.toStdString();
  }
}

// With a dialog active, the focus that counts is the dialog's, on both read paths.
TEST_F(DesktopExecutorTest, FocusedLineNamesTheActiveDialogsFocus) {
  FixtureApp app(fixturePath("kestrin-gtk-fixture"), {QStringLiteral("--dialog")});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString focused = QStringLiteral("[focused] [e");
  const QString rounds = runUntilSnapshotShows(QStringLiteral("AXButton \"Dialog OK\" roleDescription=\"push button\" focused"),
                                               QStringLiteral("kestrin-gtk-fixture"));
  EXPECT_TRUE(rounds.startsWith(focused) && rounds.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("\"Dialog OK\"")))
      << rounds.toStdString();
  sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::plain);
  const QString plain = runUntilSnapshotShows(QStringLiteral("AXButton \"Dialog OK\" roleDescription=\"push button\" focused"),
                                              QStringLiteral("kestrin-gtk-fixture"));
  sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::batch);
  EXPECT_EQ(rounds, plain);
}

// The parallel rounds and the one-call-at-a-time reads must give the agent the same text, also
// when the window holds more than the snapshot lists and when the focus lies beyond the listing.
// One application per test: a loaded machine starts each in its own time.
struct ReadPathCase {
  const char* fixture;
  QStringList args;
  const char* expected;  // a piece of the text
};

void PrintTo(const ReadPathCase& c, std::ostream* out) {
  *out << c.fixture << ' ' << c.args.join(QLatin1Char(' ')).toStdString();
}

class BothReadPathsTest : public DesktopExecutorTest, public ::testing::WithParamInterface<ReadPathCase> {};

TEST_P(BothReadPathsTest, GiveTheSameText) {
  const ReadPathCase& c = GetParam();
  FixtureApp app(fixturePath(c.fixture), c.args);
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString rounds = snapshotText(QString::fromLatin1(c.fixture));
  sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::plain);
  const QString plain = snapshotText(QString::fromLatin1(c.fixture));
  sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::batch);
  EXPECT_EQ(rounds, plain);
  EXPECT_GT(rounds.count(QLatin1Char('\n')), 15);
  EXPECT_TRUE(rounds.contains(QString::fromUtf8(c.expected))) << rounds.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    DesktopExecutorTest, BothReadPathsTest,
    ::testing::Values(
        ReadPathCase{"kestrin-qt-fixture", {}, "AXButton \"Share\""},
        ReadPathCase{"kestrin-gtk-fixture", {}, "AXButton \"Share\""},
        ReadPathCase{"kestrin-qt-fixture", {QStringLiteral("--elements"), QStringLiteral("600")}, " elements omitted)"},
        ReadPathCase{"kestrin-gtk-fixture", {QStringLiteral("--elements"), QStringLiteral("600")}, " elements omitted)"},
        ReadPathCase{"kestrin-qt-fixture", {QStringLiteral("--elements"), QStringLiteral("600"), QStringLiteral("--focus-last")},
                     "[focused] [e401] AXButton \"Extra 600\""},
        ReadPathCase{"kestrin-gtk-fixture", {QStringLiteral("--elements"), QStringLiteral("600"), QStringLiteral("--focus-last")},
                     "[focused] [e401] AXButton \"Extra 600\""},
        // A focus below the depth limit is read in full for its line.
        ReadPathCase{"kestrin-qt-fixture", {QStringLiteral("--focus-deep")},
                     "] AXTextField \"Deep field\" roleDescription=\"text\" value=\"deep text\" focused"},
        ReadPathCase{"kestrin-gtk-fixture", {QStringLiteral("--big-menus")}, "AXMenuItem \"Big 1.24\""},
        // A framed widget inside the window holds the focus itself: it reports the frame role windows
        // have, and is no window.
        ReadPathCase{"kestrin-qt-fixture", {QStringLiteral("--focus-frame")},
                     "[focused] [e44] AXGroup \"Display\" roleDescription=\"frame\" focused\n"},
        // GTK 4's cache reports the application root without children.
        ReadPathCase{"kestrin-gtk4-fixture", {}, "AXButton \"Key 16\""}));

// GTK 4 names a widget without a label by its class. Such a name goes; a label of the same shape
// ("GitHub") is what a person reads on the widget and stays, on both read paths.
TEST_F(DesktopExecutorTest, Gtk4ClassNamesGoAndCamelCaseLabelsStay) {
  FixtureApp app(fixturePath("kestrin-gtk4-fixture"), {});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString name = QStringLiteral("kestrin-gtk4-fixture");
  const QString rounds = runUntilSnapshotShows(QStringLiteral("AXButton \"Key 16\""), name);
  sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::plain);
  const QString plain = snapshotText(name);
  sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::batch);
  EXPECT_EQ(rounds, plain);
  for (const char* line : {"AXButton \"GitHub\"", "AXButton \"YouTube\"", "AXButton \"LibreOffice\"",
                           "AXCheckBox \"PayPal\""}) {
    EXPECT_TRUE(rounds.contains(QString::fromLatin1(line))) << line << "\n" << rounds.toStdString();
  }
  for (const char* cls : {"\"GtkMenuButton\"", "\"GtkImage\"", "\"GtkBuiltinIcon\""}) {
    EXPECT_FALSE(rounds.contains(QString::fromLatin1(cls))) << cls << "\n" << rounds.toStdString();
  }
}

// Presses keys with xdotool, as a person types them into the active window.
bool pressKeys(const QStringList& keys) {
  return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys) == 0;
}

// The rounds keep an application's cache between snapshots while it reports no change. A real
// change (a dialog closed, the focus moved, a menu opened) must show in the next snapshot exactly as
// the plain path reads it: a kept cache would still list the closed dialog or the old focus.
TEST_F(DesktopExecutorTest, AKeptCacheNeverShowsWhatChanged) {
  const QString name = QStringLiteral("kestrin-gtk-fixture");
  FixtureApp app(fixturePath("kestrin-gtk-fixture"), {QStringLiteral("--dialog")});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const auto snapshotWhen = [&](const std::function<bool(const QString&)>& shows, const char* step) {
    return snapshotOnceItShows(name, shows, step);
  };
  const auto bothPaths = [&](const char* step) { return bothReadPaths(name, step); };

  // The dialog has the focus and has settled: the window manager has placed it, and a read right
  // after gives the same text (on a loaded machine the first read may come before the placement).
  QString previous;
  const QString withDialog = snapshotWhen(
      [&](const QString& t) {
        const bool settled = t == previous;
        previous = t;
        return settled && focusedLine(t).contains(QStringLiteral("Dialog OK"));
      },
      "the dialog's focus, settled");
  EXPECT_EQ(bothPaths("unchanged"), withDialog);
  EXPECT_EQ(bothPaths("unchanged, again"), withDialog);

  // The dialog closes (Escape): its window is gone, the main window's entry has the focus again.
  ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
  snapshotWhen([&](const QString& t) { return !t.contains(QStringLiteral("Kestrin GTK Dialog")) &&
                                              focusedLine(t).contains(QStringLiteral("Name field")); },
               "dialog closed");
  const QString afterClose = bothPaths("dialog closed");
  EXPECT_FALSE(afterClose.contains(QStringLiteral("Kestrin GTK Dialog"))) << afterClose.toStdString();

  // The focus moves on (Tab): the focused line follows it.
  ASSERT_TRUE(pressKeys({QStringLiteral("Tab")}));
  previous.clear();
  const QString moved = snapshotWhen(
      [&](const QString& t) {
        const bool settled = t == previous;
        previous = t;
        return settled && t.startsWith(QStringLiteral("[focused]")) && !focusedLine(t).contains(QStringLiteral("Name field"));
      },
      "focus moved, settled");
  EXPECT_EQ(bothPaths("focus moved"), moved);

  // A menu opens (its entries become shown) and closes again.
  const auto opened = perform(DesktopElementAction::press, idOf(moved, QStringLiteral("AXMenuBarItem \"File\"")));
  EXPECT_TRUE(opened.success) << opened.message.toStdString();
  test::runUntil([] { return false; }, std::chrono::milliseconds(500));
  bothPaths("menu opened");
  ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
  test::runUntil([] { return false; }, std::chrono::milliseconds(500));
  bothPaths("menu closed");
}

// Qt keeps no cache of its own (GetItems answers with nothing), so what a snapshot asked of its
// elements is kept instead, under the same change signals: the focus moving, a widget deleted and
// a list scrolled each show in the next snapshot exactly as the plain path reads them.
TEST_F(DesktopExecutorTest, WhatIsKeptOfAQtApplicationNeverShowsWhatChanged) {
  const QString name = QStringLiteral("kestrin-qt-fixture");
  FixtureApp app(fixturePath("kestrin-qt-fixture"), {QStringLiteral("--text-fields")});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString first = snapshotText(name);
  EXPECT_EQ(bothReadPaths(name, "unchanged"), first);
  EXPECT_EQ(bothReadPaths(name, "unchanged, again"), first);

  app.send(QStringLiteral("focus Notes"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("focused Notes")));
  snapshotOnceItShows(name, [](const QString& t) { return focusedLine(t).contains(QStringLiteral("\"Notes\"")); }, "focus moved");
  bothReadPaths(name, "focus moved");

  EXPECT_TRUE(perform(DesktopElementAction::press, idOf(first, QStringLiteral("\"Vanish\""))).success);
  ASSERT_TRUE(app.waitForLine(QStringLiteral("vanished")));
  snapshotOnceItShows(name, [](const QString& t) { return !t.contains(QStringLiteral("\"Doomed\"")); }, "widget deleted");
  bothReadPaths(name, "widget deleted");

  // The list scrolled to its end: the rows scrolled out of view are hidden, later rows shown.
  app.send(QStringLiteral("focus Rows"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("focused Rows")));
  ASSERT_TRUE(pressKeys({QStringLiteral("End")}));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("selected: Row 30")));
  snapshotOnceItShows(name, [](const QString& t) { return !t.contains(QStringLiteral("\"Row 1\"")); }, "list scrolled");
  const QString scrolled = bothReadPaths(name, "list scrolled");
  EXPECT_TRUE(scrolled.contains(QStringLiteral("\"Row 9\""))) << scrolled.toStdString();
}

TEST_F(DesktopExecutorTest, FrozenApplicationStillGivesASnapshotInTime) {
  FixtureApp app(fixturePath("kestrin-qt-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString text = snapshotText(QStringLiteral("kestrin-qt-fixture"));

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);
  // Pressing Freeze blocks the application's GUI thread for 5 s, so the press itself gets no answer.
  runTask(executor.perform(DesktopElementAction::press, idOf(text, QStringLiteral("\"Freeze\"")), {}));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("freezing")));
  const int before = ticks;
  auto r = runTask(executor.snapshot(QStringLiteral("kestrin-qt-fixture"), {}), std::chrono::seconds(8));
  ASSERT_TRUE(std::holds_alternative<DesktopSnapshotResult>(r)) << std::get<DesktopActionError>(r).toolMessage().toStdString();
  EXPECT_TRUE(std::get<DesktopSnapshotResult>(r).text.endsWith(
      QStringLiteral("\u2026 truncated (snapshot time limit reached; the app answered too slowly)")))
      << std::get<DesktopSnapshotResult>(r).text.toStdString();
  EXPECT_GT(ticks, before) << "the main thread was blocked while the snapshot waited";
  EXPECT_FALSE(app.lines().contains(QStringLiteral("thawed")));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("thawed")));
}

}  // namespace
}  // namespace kestrin
