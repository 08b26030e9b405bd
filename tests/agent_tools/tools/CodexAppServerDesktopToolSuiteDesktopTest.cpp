// The desktop tool suite driving a real GTK application through the accessibility executor, in
// the headless session: tool calls as the agent makes them, answers as the agent reads them.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "agent_tools/tools/CodexAppServerDesktopToolSuite.h"
#include "desktop/FixtureApp.h"
#include "desktop/SharedAccessibilityService.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::FixtureApp;
using test::fixturePath;
using Result = CodexAppServerDynamicToolCallResult;

class DesktopToolSuiteDesktopTest : public ::testing::Test {
 protected:
  std::shared_ptr<AXDesktopActionExecutor> executor =
      std::make_shared<AXDesktopActionExecutor>(test::sharedService(), [] { return true; });

  Result call(const char* tool, const nlohmann::json& arguments) {
    CodexAppServerDynamicToolCallRequest request;
    request.toolNamespace = "kestrin";
    request.tool = tool;
    request.arguments = CodexAppServerJSONValue::from(arguments);
    return test::runTask(CodexAppServerDesktopToolSuite::handle(request, executor, {}));
  }
  static std::string textOf(const Result& result) {
    return result.contentItems.size() == 1 ? result.contentItems[0].value : std::string("(not one item)");
  }

  // The application registers with the accessibility bus a moment after it shows its window.
  std::string snapshotShowing(const char* app, const char* needle) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const Result r = call("desktop_snapshot", {{"app", app}});
      if (r.success && textOf(r).find(needle) != std::string::npos) return textOf(r);
      test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no snapshot of " << app << " shows " << needle;
    return {};
  }
  static std::string idOf(const std::string& text, const char* needle) {
    for (const QString& line : QString::fromStdString(text).split(u'\n')) {
      if (line.startsWith(QStringLiteral("[focused]")) || !line.contains(QString::fromUtf8(needle))) continue;
      return QRegularExpression(QStringLiteral("\\[(e\\d+)\\]")).match(line).captured(1).toStdString();
    }
    ADD_FAILURE() << "no line with " << needle;
    return {};
  }
};

TEST_F(DesktopToolSuiteDesktopTest, SnapshotPressAndTypeInAGtkApplication) {
  FixtureApp app(fixturePath("kestrin-gtk-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  // The name is trimmed before the executor looks for the application.
  const std::string text = snapshotShowing(" \tgtk-fixture\n", "AXButton \"Share\"");
  EXPECT_TRUE(QString::fromStdString(text).startsWith(QStringLiteral("[focused] [e"))) << text;

  const std::string share = idOf(text, "AXButton \"Share\"");
  EXPECT_EQ(call("desktop_action", {{"elementId", " " + share + " "}, {"action", "press"}}), Result(true, "ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("share clicked 1")));

  const QString greeting = QStringLiteral("Gr\u00fc\u00dfe \u2713");
  EXPECT_EQ(call("set_text", {{"elementId", idOf(text, "\"Name field\"")}, {"text", greeting.toStdString()}}),
            Result(true, "ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("entry: ") + greeting)) << app.lines().join(u'|').toStdString();
  EXPECT_EQ(call("set_text", {{"elementId", "focused"}, {"text", "!"}, {"mode", "insert"}}), Result(true, "ok"));
  // The caret is at one end of the text just written.
  EXPECT_TRUE(test::runUntil(
      [&] {
        return app.lines().contains(QStringLiteral("entry: ") + greeting + u'!') ||
               app.lines().contains(QStringLiteral("entry: !") + greeting);
      },
      std::chrono::seconds(10)))
      << app.lines().join(u'|').toStdString();

  // What the agent reads when it gets things wrong.
  EXPECT_EQ(call("desktop_action", {{"elementId", "e999"}, {"action", "press"}}),
            Result(false, "Unknown or stale elementId 'e999'. Call kestrin.desktop_snapshot again before acting."));
  EXPECT_EQ(call("desktop_action", {{"elementId", share}, {"action", "Press"}}),
            Result(false, "desktop_action action must be one of: press, focus, raise, open, select, showMenu."));
  EXPECT_EQ(call("desktop_snapshot", {{"app", "no-such-application-here"}}),
            Result(false, "Could not find a running app named 'no-such-application-here'."));
  // Nothing else was pressed on the way.
  EXPECT_FALSE(app.lines().contains(QStringLiteral("share clicked 2")));
}

}  // namespace
}  // namespace kestrin
