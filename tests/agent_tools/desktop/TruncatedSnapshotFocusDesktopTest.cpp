// A snapshot cut by its time limit names the element the application last reported taking the
// focus only where a person finds the focus: in the active window. A window behind a dialog can
// go on reporting a focus of its own (a word processor's document behind its start-up dialog
// does); the fixture's "Document text" does so once its dialog is the active window.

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

const QString kTruncated = QStringLiteral("\u2026 truncated (snapshot time limit reached; the app answered too slowly)");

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

TEST(TruncatedSnapshotFocusDesktopTest, TheFocusAWindowBehindTheActiveDialogReportsIsNotNamed) {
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
