// set_text into a web page's form in a real browser, through the desktop services the application
// builds: the browser's accessibility bridge takes no text, so the text is pasted at the field's
// focus and read back, and the clipboard gets back what it held.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <unistd.h>

#include "support/SharedAccessibilityService.h"
#include "app/KestrinDesktopServices.h"
#include "platform/clipboard/X11Clipboard.h"
#include "platform/process/ChildProcess.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;

const char* const kForm = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Kestrin Form</title></head>
<body>
<form>
  <p><label for="name">Full name</label> <input id="name" type="text"></p>
  <p><label for="secret">Secret</label> <input id="secret" type="password"
     oninput="document.getElementById('length').textContent = 'secret length ' + this.value.length"></p>
  <p><label for="amount">Amount</label> <input id="amount" type="number"></p>
  <p id="length">secret length 0</p>
</form>
</body></html>
)";

class BrowserFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        << "chromium is not installed (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(home.isValid());
    QFile page(home.filePath(QStringLiteral("form.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(kForm);
    page.close();
    services = makeKestrinDesktopServices(sharedService(), [] { return true; }, &clipboard);
    executor = services.tools.makeDesktopExecutor();
  }
  void TearDown() override { runTask(browser.stop(), 20s); }

  void startBrowser() {
    EnvironmentMap env = currentEnvironment();
    env[QStringLiteral("HOME")] = home.path();
    ChildProcessLaunch launch;
    launch.program = QStringLiteral("chromium");
    launch.arguments = {QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--user-data-dir=") + home.filePath(QStringLiteral("profile")),
                        QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--password-store=basic"), QStringLiteral("--test-type"),
                        QUrl::fromLocalFile(home.filePath(QStringLiteral("form.html"))).toString()};
    // The browser's sandbox refuses to run as root.
    if (::geteuid() == 0) launch.arguments.prepend(QStringLiteral("--no-sandbox"));
    launch.workingDirectory = home.path();
    launch.environment = env;
    launch.standardOutput = ChildOutput::discard;
    ASSERT_EQ(runTask(browser.start(std::move(launch))).outcome, ChildStart::Outcome::started);
  }

  std::optional<QString> snapshot() {
    auto r = runTask(executor->snapshot(QStringLiteral("Chromium"), {}));
    if (auto* ok = std::get_if<DesktopSnapshotResult>(&r)) return ok->text;
    return std::nullopt;
  }
  QString waitForSnapshot(const std::function<bool(const QString&)>& ready) {
    QString last;
    const bool found = runUntil(
        [&] {
          last = snapshot().value_or(QString());
          if (ready(last)) return true;
          runUntil([] { return false; }, 250ms);
          return false;
        },
        90s);
    EXPECT_TRUE(found) << "the browser never showed what was waited for; last snapshot:\n" << last.toStdString();
    return last;
  }
  static QString idOf(const QString& text, const QString& pattern) {
    const QRegularExpression re(pattern);
    static const QRegularExpression id(QStringLiteral("^\\s*\\[(e\\d+)\\]"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (!line.startsWith(QStringLiteral("[focused]")) && re.match(line).hasMatch()) return id.match(line).captured(1);
    }
    ADD_FAILURE() << "no line matches " << pattern.toStdString() << "\n" << text.toStdString();
    return {};
  }
  // The outcome's message: "ok", or the failure text.
  QString setText(const QString& text, const QString& id, DesktopSetTextMode mode) {
    return runTask(executor->setText(text, id, mode, {}), 30s).message;
  }

  QTemporaryDir home;
  X11Clipboard clipboard;
  KestrinDesktopServices services;
  std::shared_ptr<DesktopActionExecuting> executor;
  ChildProcess browser;
};

TEST_F(BrowserFormTest, SetTextFillsTheFormAndGivesTheClipboardBack) {
  std::vector<ClipboardItem> held;
  held.push_back(plainTextClipboardItem(QStringLiteral("what the user copied")));
  ASSERT_NE(runTask(clipboard.write(std::move(held))), 0u);
  startBrowser();
  const QString name = QStringLiteral("AXTextField \"Full name\"");
  QString text = waitForSnapshot([&](const QString& t) { return t.contains(name) && t.contains(QStringLiteral("\"Amount\"")); });

  const QString written = QStringLiteral("Gr\u00fc\u00dfe \u2713 Kestrin");
  EXPECT_EQ(setText(written, idOf(text, name), DesktopSetTextMode::replace), QStringLiteral("ok"));
  text = waitForSnapshot([&](const QString& t) { return t.contains(name + QStringLiteral(" roleDescription=\"entry\" value=\"") + written); });
  // An insertion goes in at the caret, which the paste left at the end.
  EXPECT_EQ(setText(QStringLiteral(" and more"), idOf(text, name), DesktopSetTextMode::insert),
            QStringLiteral("ok"));
  // A replacement takes the place of all that is there.
  EXPECT_EQ(setText(QStringLiteral("Ada"), idOf(text, name), DesktopSetTextMode::replace), QStringLiteral("ok"));
  text = waitForSnapshot([&](const QString& t) { return t.contains(QStringLiteral("value=\"Ada\"")); });

  // A password field is never read: the page itself says that the secret arrived.
  EXPECT_EQ(setText(QStringLiteral("hunter22"), idOf(text, QStringLiteral("AXTextField \"Secret\"")), DesktopSetTextMode::replace),
            QStringLiteral("ok"));
  text = waitForSnapshot([](const QString& t) { return t.contains(QStringLiteral("secret length 8")); });
  EXPECT_FALSE(text.contains(QStringLiteral("hunter22"))) << text.toStdString();

  EXPECT_EQ(setText(QStringLiteral("1234.5"), idOf(text, QStringLiteral("AXIncrementor \"Amount\"")), DesktopSetTextMode::replace),
            QStringLiteral("ok"));

  // Each paste put the user's own clipboard back once the browser had taken the text.
  EXPECT_TRUE(runUntil([&] { return runTask(clipboard.plainText({})) == std::optional<QString>(QStringLiteral("what the user copied")); }, 5s))
      << runTask(clipboard.plainText({})).value_or(QStringLiteral("(nothing)")).toStdString();
}

}  // namespace
}  // namespace kestrin::test
