// set_text through the desktop services the application builds, into fields that take the text
// in ways of their own: a web page's form in a real browser (its accessibility bridge takes no
// text, so the text is pasted at the field's focus and read back, and the clipboard gets back what
// it held), and GTK 3 entries that cut text short, change it, or take it only from the keyboard
// and select all of their text as they take the focus. A field that cannot hold the text keeps
// what it held, and "ok" comes only with the text there; a field a person cannot edit (a read-only
// Qt line edit) is never written.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <unistd.h>

#include "support/AgentText.h"
#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "support/SignInPage.h"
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
  <p><label for="code">Code</label> <input id="code" type="text" maxlength="6" value="abc"></p>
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

  std::optional<QString> snapshot(const QString& app = QStringLiteral("Chromium")) {
    auto r = runTask(executor->snapshot(app, {}));
    if (auto* ok = std::get_if<DesktopSnapshotResult>(&r)) return ok->text;
    return std::nullopt;
  }
  QString waitForSnapshot(const std::function<bool(const QString&)>& ready, const QString& app = QStringLiteral("Chromium")) {
    QString last;
    const bool found = runUntil(
        [&] {
          last = snapshot(app).value_or(QString());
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
  // The value element's line shows in a fresh snapshot of app ("" when it shows none).
  QString valueOf(const QString& app, const QString& element) {
    const QString text = snapshot(app).value_or(QString());
    const QRegularExpression re(QRegularExpression::escape(element) + QStringLiteral("[^\n]*? value=\"([^\n]*)\"( focused)?( disabled)?$"),
                                QRegularExpression::MultilineOption);
    return re.match(text).captured(1);
  }
  // The outcome's message: "ok", or the failure text; the text goes in as the agent gives it.
  QString setText(const QString& text, const QString& id, DesktopSetTextMode mode) {
    return runTask(executor->setText(agentText(text), id, mode, {}), 30s).message;
  }

  // A row of a page the browsers show: set_text into the field of that name, and what the page
  // then says it holds.
  struct PageRow {
    const char* label;
    const char* field;  // the element's name
    const char* shown;  // the page's line for it
    DesktopSetTextMode mode;
    QString written;
    bool ok;
    QStringList holds;
  };
  // Each browser in turn shows the page and takes the rows, once the page shows its last field
  // and that field's line; holds is what the page says the field holds afterwards, one of either
  // when the caret the field had is not known (the start or the end of its text). A field that
  // refuses the text keeps what it held.
  void fillPage(const std::vector<SignInBrowser>& browsers, const QString& lastField, const QString& lastShown,
                std::span<const PageRow> rows) {
    for (const SignInBrowser& b : browsers) {
      SCOPED_TRACE(b.label);
      ChildProcess process;
      ASSERT_EQ(startSignInBrowser(process, b, home.path()), ChildStart::Outcome::started);
      const QString ready = lastShown + QStringLiteral(" holds [");
      QString text = waitForSnapshot([&](const QString& t) { return t.contains(ready) && t.contains(lastField); }, b.app);
      for (const PageRow& row : rows) {
        SCOPED_TRACE(row.label);
        const QString shownAs = QString::fromLatin1(row.shown) + QStringLiteral(" holds \\[([^\\]\n]*)\\]");
        const QRegularExpression shown(shownAs);
        const QString field = QStringLiteral("AXText(Field|Area) \"") + QString::fromLatin1(row.field) + QLatin1Char('"');
        // A slow read (a sanitizer build) may reach the snapshot's time limit before the page.
        const QRegularExpression fieldLine(field);
        text = waitForSnapshot([&](const QString& t) { return fieldLine.match(t).hasMatch() && shown.match(t).hasMatch(); }, b.app);
        const QString before = shown.match(text).captured(1);
        const QString outcome = setText(row.written, idOf(text, field), row.mode);
        if (row.ok) {
          EXPECT_EQ(outcome, QStringLiteral("ok"));
        } else {
          EXPECT_TRUE(outcome.startsWith(QStringLiteral("Accessibility text update failed"))) << outcome.toStdString();
          // The field keeps what it held: the answer says only that the write failed.
          EXPECT_FALSE(outcome.contains(QStringLiteral("other text"))) << outcome.toStdString();
        }
        // What the page shows settles once the browser has passed the change on.
        const QStringList expected = row.ok ? row.holds : QStringList{before};
        QString now;
        // An editor keeps a space at the end of a line as a no-break space.
        const auto shows = [&] { return shown.match(snapshot(b.app).value_or(QString())).captured(1).replace(QChar(0xa0), QLatin1Char(' ')); };
        runUntil([&] { return expected.contains(now = shows()); }, 5s);
        EXPECT_TRUE(expected.contains(now)) << "holds [" << now.toStdString() << "], expected one of [" << expected.join(u'|').toStdString() << "]";
      }
      runTask(process.stop(), 20s);
    }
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

  // A field with a maximum length takes no text that would not fit, and keeps its own.
  const QString code = QStringLiteral("AXTextField \"Code\"");
  text = waitForSnapshot([&](const QString& t) { return t.contains(code); });
  EXPECT_NE(setText(QStringLiteral("defgh"), idOf(text, code), DesktopSetTextMode::insert), QStringLiteral("ok"));
  EXPECT_EQ(valueOf(QStringLiteral("Chromium"), code), QStringLiteral("abc"));
  EXPECT_EQ(setText(QStringLiteral("de"), idOf(text, code), DesktopSetTextMode::insert), QStringLiteral("ok"));
  const QString both = valueOf(QStringLiteral("Chromium"), code);
  EXPECT_TRUE(both == QStringLiteral("deabc") || both == QStringLiteral("abcde")) << both.toStdString();

  // Each paste put the user's own clipboard back once the browser had taken the text.
  EXPECT_TRUE(runUntil([&] { return runTask(clipboard.plainText({})) == std::optional<QString>(QStringLiteral("what the user copied")); }, 5s))
      << runTask(clipboard.plainText({})).value_or(QStringLiteral("(nothing)")).toStdString();
}

// Each browser, started as a person starts it (no accessibility switches), shows the sign-in page
// from a loopback server. Each row runs on the page as the rows before left it; holds is what the
// page says the field holds afterwards, one of either when the caret the field had is not known
// (the start or the end of its text). A password's text is never read by set_text: the write is
// judged by its character count and caret.
TEST_F(BrowserFormTest, SignInFieldsAndEditorsTakeTheTextOrKeepTheirOwn) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty())
      << "firefox-esr is not installed (scripts/install-deps.sh installs it)";
  SignInPageServer server(home.filePath(QStringLiteral("www")));
  const QString url = server.url();
  ASSERT_FALSE(url.isEmpty()) << server.lines().join(u'|').toStdString();

  const std::vector<SignInBrowser> browsers = signInBrowsers(home.path(), url);
  ASSERT_FALSE(browsers.empty()) << "the browsers' profiles could not be written";

  const auto insert = DesktopSetTextMode::insert;
  const auto replace = DesktopSetTextMode::replace;
  const PageRow rows[] = {
      {"password, insert", "Secret", "secret", insert, QStringLiteral("def"), true,
       {QStringLiteral("abcdef"), QStringLiteral("defabc")}},
      {"password, replace", "Secret", "secret", replace, QStringLiteral("s3cret"), true, {QStringLiteral("s3cret")}},
      {"password that selects all on focus, insert", "PIN code", "pin", insert, QStringLiteral("56"), true,
       {QStringLiteral("123456"), QStringLiteral("561234")}},
      {"text field that selects all on focus, insert", "Picky field", "picky", insert, QStringLiteral("de"), true,
       {QStringLiteral("abcde"), QStringLiteral("deabc")}},
      {"rich-text editor, insert", "Message body", "editor", insert, QStringLiteral("Hi "), true,
       {QStringLiteral("Hi Dear Ada,|See you soon."), QStringLiteral("Dear Ada,|See you soon.Hi ")}},
      {"password with a maximum length, replace", "Short PIN", "short", replace, QStringLiteral("1234"), true, {QStringLiteral("1234")}},
      {"password past its maximum length, insert", "Short PIN", "short", insert, QStringLiteral("567"), false, {}},
      {"password whose page drops digits, insert", "Word secret", "digitless", insert, QStringLiteral("567"), false, {}},
      {"text field whose page drops digits, insert", "Letters only", "lettered", insert, QStringLiteral("42"), false, {}},
      {"rich-text editor with an image between paragraphs, insert", "Picture note", "pictured", insert, QStringLiteral("Hi "),
       true, {QStringLiteral("Hi Look here:|That is all."), QStringLiteral("Look here:|That is all.Hi ")}},
      {"rich-text editor holding a list, insert", "Shopping list", "listed", insert, QStringLiteral("Hi "), true,
       {QStringLiteral("Hi eggs|milk"), QStringLiteral("Hi |eggs|milk"), QStringLiteral("eggs|milkHi "), QStringLiteral("eggs|milk|Hi ")}},
  };

  fillPage(browsers, QStringLiteral("\"Message body\""), QStringLiteral("editor"), rows);
}

// A text area and a disabled text field, as a site's page has them, with a line for what each
// holds.
const char* const kWebFields = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Fields</title>
<script>
function show() {
  for (const id of ['comment', 'unavailable']) {
    document.getElementById('out-' + id).textContent = id + ' holds [' + document.getElementById(id).value + ']';
  }
}
document.addEventListener('input', show);
document.addEventListener('DOMContentLoaded', show);
</script></head>
<body>
<p><label for="comment">Comment</label> <textarea id="comment">abc</textarea></p>
<p><label for="unavailable">Unavailable field</label> <input id="unavailable" type="text" value="grey" disabled></p>
<p id="out-comment"></p><p id="out-unavailable"></p>
</body></html>
)html";

// Each browser, started as a person starts it, shows the page from a loopback server: the text
// area, which a person can edit, takes the text; the disabled field never does.
TEST_F(BrowserFormTest, WebFieldsTakeTheTextUnlessDisabled) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty())
      << "firefox-esr is not installed (scripts/install-deps.sh installs it)";
  const QString folder = home.filePath(QStringLiteral("www"));
  SignInPageServer server(folder);
  QString url = server.url();
  ASSERT_FALSE(url.isEmpty()) << server.lines().join(u'|').toStdString();
  QFile page(folder + QStringLiteral("/fields.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly) && page.write(kWebFields) > 0);
  page.close();
  url.replace(QStringLiteral("signin.html"), QStringLiteral("fields.html"));
  const std::vector<SignInBrowser> browsers = signInBrowsers(home.path(), url);
  ASSERT_FALSE(browsers.empty()) << "the browsers' profiles could not be written";

  const auto insert = DesktopSetTextMode::insert;
  const auto replace = DesktopSetTextMode::replace;
  const QString greeting = QStringLiteral("Gr\u00fc\u00dfe \u2713");
  const PageRow rows[] = {
      {"text area, replace", "Comment", "comment", replace, greeting, true, {greeting}},
      {"text area, insert", "Comment", "comment", insert, QStringLiteral("!"), true, {greeting + QLatin1Char('!'), QLatin1Char('!') + greeting}},
      {"disabled text field, replace", "Unavailable field", "unavailable", replace, QStringLiteral("x"), false, {}},
      {"disabled text field, insert", "Unavailable field", "unavailable", insert, QStringLiteral("x"), false, {}},
  };
  fillPage(browsers, QStringLiteral("\"Unavailable field\""), QStringLiteral("unavailable"), rows);
}

// Password entries of GTK 3, GTK 4 and Qt. A replacement of the same length, which the entry's
// character count cannot tell from none, shows once the entry is emptied (GTK 4 gives no focus for
// the keyboard); an insertion goes in at the caret. Each row runs on the entry as the row before
// left it; holds: what the application says the entry holds afterwards (either end when the caret
// the entry had is not known).
TEST_F(BrowserFormTest, PasswordEntriesTakeTheText) {
  struct Row {
    const char* label;
    DesktopSetTextMode mode;
    QString written;
    QStringList holds;
  };
  const Row rows[] = {
      {"replace, same length", DesktopSetTextMode::replace, QStringLiteral("s3cr3t!"), {QStringLiteral("s3cr3t!")}},
      {"insert", DesktopSetTextMode::insert, QStringLiteral("42"), {QStringLiteral("s3cr3t!42"), QStringLiteral("42s3cr3t!")}},
      {"replace, other length", DesktopSetTextMode::replace, QStringLiteral("abcdef"), {QStringLiteral("abcdef")}},
      {"replace, same length, ASCII", DesktopSetTextMode::replace, QStringLiteral("s3cret"), {QStringLiteral("s3cret")}},
      {"replace, other length, beyond ASCII", DesktopSetTextMode::replace, QStringLiteral("p\u00e4ss \u2713!"),
       {QStringLiteral("p\u00e4ss \u2713!")}},
      {"replace, same length, beyond ASCII", DesktopSetTextMode::replace, QStringLiteral("z\u00e4ss \u2713!"),
       {QStringLiteral("z\u00e4ss \u2713!")}},
      {"replace, shorter", DesktopSetTextMode::replace, QStringLiteral("p\u00e4ss \u2713"), {QStringLiteral("p\u00e4ss \u2713")}},
  };
  for (const char* fixture : {"kestrin-gtk-fixture", "kestrin-gtk4-fixture", "kestrin-qt-fixture"}) {
    SCOPED_TRACE(fixture);
    FixtureApp app(fixturePath(fixture), {QStringLiteral("--text-fields")});
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
    const QString name = QString::fromLatin1(fixture);
    const QString element = QStringLiteral("AXTextField \"Password field\"");
    const QString text = waitForSnapshot([&](const QString& t) { return t.contains(element); }, name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      EXPECT_EQ(setText(row.written, idOf(text, QRegularExpression::escape(element)), row.mode), QStringLiteral("ok"));
      QString holds;
      runUntil([&] {
        for (const QString& line : app.lines()) {
          if (line.startsWith(QStringLiteral("password: "))) holds = line.mid(10);
        }
        return row.holds.contains(holds);
      }, 5s);
      EXPECT_TRUE(row.holds.contains(holds)) << "holds [" << holds.toStdString() << "], expected one of ["
                                             << row.holds.join(u'|').toStdString() << "]";
    }
  }
}

// GTK 3 entries that change what they are given. Each row runs on the entries as the rows before
// left them; value is the entry's text afterwards.
TEST_F(BrowserFormTest, GtkEntriesKeepTheirTextWhenTheyCannotHoldTheNewOne) {
  std::vector<ClipboardItem> held;
  held.push_back(plainTextClipboardItem(QStringLiteral("what the user copied")));
  ASSERT_NE(runTask(clipboard.write(std::move(held))), 0u);
  FixtureApp app(fixturePath("kestrin-gtk-actions-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString name = QStringLiteral("kestrin-gtk-actions-fixture");
  const QString text = waitForSnapshot([](const QString& t) { return t.contains(QStringLiteral("\"Typed fruit\"")); }, name);
  struct Row {
    const char* label;
    QString field;
    DesktopSetTextMode mode;
    QString written;
    bool ok;
    QString value;
  };
  const auto insert = DesktopSetTextMode::insert;
  const auto replace = DesktopSetTextMode::replace;
  const Row rows[] = {
      {"too long for the maximum length", QStringLiteral("Short field"), insert, QStringLiteral("defgh"), false, QStringLiteral("abc")},
      {"too long to replace", QStringLiteral("Short field"), replace, QStringLiteral("abcdefgh"), false, QStringLiteral("abc")},
      {"fits, at the caret", QStringLiteral("Short field"), insert, QStringLiteral("de"), true, QStringLiteral("deabc")},
      {"upper-cased insertion", QStringLiteral("Shouting field"), insert, QStringLiteral("xy"), false, QStringLiteral("ABC")},
      {"upper-cased replacement", QStringLiteral("Shouting field"), replace, QStringLiteral("xy"), false, QStringLiteral("ABC")},
      {"already upper case", QStringLiteral("Shouting field"), insert, QStringLiteral("XY"), true, QStringLiteral("XYABC")},
      {"typed at the caret, not over the selection focus made", QStringLiteral("Typed field"), insert,
       QStringLiteral("xy"), true, QStringLiteral("axybc")},
      {"typed replacement", QStringLiteral("Typed field"), replace, QStringLiteral("new"), true, QStringLiteral("new")},
      {"refuses every edit", QStringLiteral("Stubborn field"), insert, QStringLiteral("more"), false, QStringLiteral("keep me")},
      {"typed and completed", QStringLiteral("Typed fruit"), replace, QStringLiteral("ban"), true, QStringLiteral("banana")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const QString element = QStringLiteral("AXTextField \"") + row.field + QLatin1Char('"');
    const QString outcome = setText(row.written, idOf(text, QRegularExpression::escape(element)), row.mode);
    if (row.ok) {
      EXPECT_EQ(outcome, QStringLiteral("ok"));
    } else {
      EXPECT_TRUE(outcome.startsWith(QStringLiteral("Accessibility text update failed"))) << outcome.toStdString();
    }
    QString value;
    runUntil([&] { return (value = valueOf(name, element)) == row.value; }, 3s);
    EXPECT_EQ(value, row.value);
  }
  EXPECT_TRUE(runUntil([&] { return runTask(clipboard.plainText({})) == std::optional<QString>(QStringLiteral("what the user copied")); }, 5s))
      << runTask(clipboard.plainText({})).value_or(QStringLiteral("(nothing)")).toStdString();
}

// Fields a person cannot edit (a read-only Qt line edit; disabled entries of GTK 3, GTK 4 and Qt,
// which still call themselves editable) are never written, whichever way the text would go in, and
// the answer is the text-update failure. The fields a person can edit in the same window still
// take the text: GTK 4 calls none of its fields enabled, only sensitive.
TEST_F(BrowserFormTest, FieldsAPersonCannotEditAreNeverWritten) {
  struct Window {
    const char* label;
    const char* fixture;
    QStringList options;
    const char* field;    // the field a person cannot edit
    const char* holds;    // its text
    const char* said;     // the application's line when its text changes
    QStringList editable;  // fields beside it that a person can edit
  };
  const Window windows[] = {
      {"Qt, read-only", "kestrin-qt-fixture", {QStringLiteral("--read-only-field")}, "Fixed field", "fixed", "fixed:",
       {QStringLiteral("Name field")}},
      {"Qt, disabled", "kestrin-qt-fixture", {QStringLiteral("--disabled-field")}, "Disabled field", "grey", "disabled:",
       {QStringLiteral("Name field")}},
      {"GTK 3, disabled", "kestrin-gtk-fixture", {QStringLiteral("--disabled-field")}, "Disabled field", "grey", "disabled:",
       {QStringLiteral("Name field")}},
      {"GTK 4, disabled", "kestrin-gtk4-fixture", {QStringLiteral("--disabled-field"), QStringLiteral("--text-fields")},
       "Disabled field", "grey", "disabled:", {QStringLiteral("Name field"), QStringLiteral("Notes")}},
  };
  struct Row {
    const char* label;
    DesktopSetTextMode mode;
    const char* written;
  };
  const Row rows[] = {
      {"insert", DesktopSetTextMode::insert, "x"},
      {"replace", DesktopSetTextMode::replace, "changed"},
      {"replace with nothing", DesktopSetTextMode::replace, ""},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.label);
    FixtureApp app(fixturePath(w.fixture), w.options);
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
    const QString name = QString::fromLatin1(w.fixture);
    const QString element = QStringLiteral("\"%1\"").arg(QString::fromLatin1(w.field));
    const QString text = waitForSnapshot([&](const QString& t) {
      return t.contains(element) && std::all_of(w.editable.begin(), w.editable.end(), [&t](const QString& f) {
               return t.contains(QLatin1Char('"') + f + QLatin1Char('"'));
             });
    }, name);
    const QString id = idOf(text, QRegularExpression::escape(element));
    ASSERT_FALSE(id.isEmpty());
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      EXPECT_EQ(setText(QString::fromUtf8(row.written), id, row.mode),
                QStringLiteral("Accessibility text update failed for elementId '%1' with AXError -25205.").arg(id));
      EXPECT_EQ(valueOf(name, element), QString::fromLatin1(w.holds));
    }
    for (const QString& line : app.lines()) EXPECT_FALSE(line.startsWith(QString::fromLatin1(w.said))) << line.toStdString();
    const QString written = QStringLiteral("Gr\u00fc\u00dfe \u2713");
    for (const QString& field : w.editable) {
      SCOPED_TRACE(field.toStdString());
      const QString editable = QLatin1Char('"') + field + QLatin1Char('"');
      EXPECT_EQ(setText(written, idOf(text, QRegularExpression::escape(editable)), DesktopSetTextMode::replace), QStringLiteral("ok"));
      QString value;
      runUntil([&] { return (value = valueOf(name, editable)) == written; }, 5s);
      EXPECT_EQ(value, written);
    }
  }
}

}  // namespace
}  // namespace kestrin::test
