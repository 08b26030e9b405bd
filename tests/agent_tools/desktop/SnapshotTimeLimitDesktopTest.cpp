// A snapshot whose time limit is far too short for the application's tree still lists what it read:
// the application, its windows and the element the application reported taking the focus come
// first, before anything that may take long, and what was not read in time is counted as rows not
// shown.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "support/FixtureApp.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FixtureApp;
using test::fixturePath;
using test::runTask;

// This program's one accessibility service, with a time limit no application can meet.
std::shared_ptr<AtspiAccessibilityService> hurriedService() {
  static auto service = [] {
    AtspiAccessibilityService::Options options;
    options.snapshotDeadline = std::chrono::milliseconds(1);
    auto s = std::make_shared<AtspiAccessibilityService>(options);
    EXPECT_TRUE(runTask(s->start({})));
    return s;
  }();
  return service;
}

const QString kTruncated = QStringLiteral("\u2026 truncated (snapshot time limit reached; the app answered too slowly)");

TEST(SnapshotTimeLimitDesktopTest, ATruncatedSnapshotListsTheApplicationItsWindowsAndTheFocus) {
  const struct {
    const char* fixture;
    QStringList arguments;
    QString application;
    QStringList windows;  // their lines, in order, under the application's
    QString focused;      // in the focused line
  } cases[] = {
      {"kestrin-qt-fixture", {}, QStringLiteral("kestrin-qt-fixture"),
       {QStringLiteral("AXWindow \"Kestrin Qt Fixture\"")}, QStringLiteral("AXTextField \"Name field\"")},
      // GTK keeps a cache of its own, asked for after the windows; the dialog has the focus.
      {"kestrin-gtk-fixture", {QStringLiteral("--dialog")}, QStringLiteral("kestrin-gtk-fixture"),
       {QStringLiteral("AXWindow \"Kestrin GTK Fixture\""), QStringLiteral("AXWindow \"Kestrin GTK Dialog\"")},
       QStringLiteral("AXButton \"Dialog OK\"")},
  };
  AXDesktopActionExecutor executor{hurriedService(), [] { return true; }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    FixtureApp app(fixturePath(c.fixture), c.arguments);
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
    // The application joins the bus, and shows its windows, a moment after it says it is ready.
    QString text;
    const auto listsAll = [&] {
      auto r = runTask(executor.snapshot(c.application, {}));
      const auto* ok = std::get_if<DesktopSnapshotResult>(&r);
      text = ok ? ok->text : QString();
      return text.section(QLatin1Char('\n'), 0, 0).contains(c.focused) &&
             std::all_of(c.windows.begin(), c.windows.end(), [&](const QString& w) { return text.contains(w); });
    };
    // However long a loaded machine takes to start the application and let its window take the focus.
    EXPECT_TRUE(test::runUntil(listsAll, std::chrono::seconds(120))) << text.toStdString();
    QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << text.toStdString();
    // The focused line first, with the next id after those of the tree.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[focused\\] \\[e\\d+\\] ") + QRegularExpression::escape(c.focused) +
                                   QStringLiteral(".* focused$"))
                    .match(lines[0])
                    .hasMatch())
        << text.toStdString();
    lines.removeFirst();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[e1] AXApplication \"") + c.application + QLatin1Char('"')))
        << text.toStdString();
    // Each window on a line of its own right under the application, in order.
    int at = 0;
    for (const QString& window : c.windows) {
      const auto line = std::find_if(lines.begin() + at, lines.end(), [&](const QString& l) { return l.contains(window); });
      ASSERT_NE(line, lines.end()) << window.toStdString() << " in\n" << text.toStdString();
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^  \\[e\\d+\\] AXWindow ")).match(*line).hasMatch()) << line->toStdString();
      at = static_cast<int>(line - lines.begin()) + 1;
    }
    // What was not read is counted, and the text says the time ran out.
    EXPECT_TRUE(text.contains(QStringLiteral(" more rows)"))) << text.toStdString();
    EXPECT_EQ(lines.last(), kTruncated) << text.toStdString();
  }
}

// A snapshot cut by its time limit names the element the application last reported taking the
// focus only where a person finds the focus: in the active window. A window behind a dialog can
// go on reporting a focus of its own (a word processor's document behind its start-up dialog
// does); the fixture's "Document text" does so once its dialog is the active window.
TEST(SnapshotTimeLimitDesktopTest, TheFocusAWindowBehindTheActiveDialogReportsIsNotNamed) {
  AXDesktopActionExecutor executor{hurriedService(), [] { return true; }};
  FixtureApp app(fixturePath("kestrin-qt-fixture"), {QStringLiteral("--stale-focus")});
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("stale focus reported"), std::chrono::seconds(30)));
  // The application joins the bus a moment after it says it is ready: the snapshot that lists
  // the dialog as the active window in front of the main window. The report came before, and
  // the application's signals come in the order it sent them: every such snapshot knows of it.
  static const QRegularExpression mainWindow(QStringLiteral("^  \\[e\\d+\\] AXWindow \"Kestrin Qt Fixture\""),
                                            QRegularExpression::MultilineOption);
  static const QRegularExpression activeDialog(
      QStringLiteral("^  \\[e\\d+\\] AXWindow \"Kestrin Qt Dialog\".* focused$"), QRegularExpression::MultilineOption);
  QString text;
  const bool listed = test::runUntil(
      [&] {
        auto r = runTask(executor.snapshot(QStringLiteral("kestrin-qt-fixture"), {}));
        const auto* ok = std::get_if<DesktopSnapshotResult>(&r);
        text = ok ? ok->text : QString();
        return text.endsWith(kTruncated) && mainWindow.match(text).hasMatch() && activeDialog.match(text).hasMatch();
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(listed) << text.toStdString();
  // The window behind the dialog is not active: its text's report names no focus. Nothing else
  // was reported since, so no element is named.
  EXPECT_FALSE(text.startsWith(QStringLiteral("[focused]"))) << text.toStdString();
}

}  // namespace
}  // namespace kestrin
