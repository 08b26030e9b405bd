#pragma once
// The sign-in page the browser tests fill, served from a loopback address as a site serves it,
// and the browsers that show it, started as a person starts them (no accessibility switches).

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <unistd.h>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessEnvironment.h"
#include "support/EventLoop.h"
#include "support/FixtureApp.h"
#include "support/TaskOutcome.h"

namespace kestrin::test {

// A sign-in form and message editors as web pages build them: a password field, one that selects
// all of its text as it takes the focus (as PIN fields do), one with a maximum length, one whose
// page drops the digits typed into it, a text field that selects all of its text on focus and one
// that drops digits, and rich-text editors holding paragraphs, paragraphs around an image, and a
// list. The page itself says what each field holds (an editor: its texts in order, | between
// them), so that the test can tell without set_text ever reading a password.
inline const char* const kSignIn = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title>
<script>
function show() {
  for (const id of ['secret', 'pin', 'short', 'digitless', 'picky', 'lettered']) {
    document.getElementById('out-' + id).textContent = id + ' holds [' + document.getElementById(id).value + ']';
  }
  for (const id of ['editor', 'pictured', 'listed']) {
    const parts = [];
    const texts = document.createTreeWalker(document.getElementById(id), NodeFilter.SHOW_TEXT);
    while (texts.nextNode()) parts.push(texts.currentNode.data);
    document.getElementById('out-' + id).textContent = id + ' holds [' + parts.join('|') + ']';
  }
}
function dropDigits(field) {
  const kept = field.value.replace(/[0-9]/g, '');
  if (kept !== field.value) field.value = kept;
}
document.addEventListener('input', show);
document.addEventListener('DOMContentLoaded', show);
</script></head>
<body>
<form>
  <p><label for="secret">Secret</label> <input id="secret" type="password" value="abc"></p>
  <p><label for="pin">PIN code</label> <input id="pin" type="password" value="1234" onfocus="this.select()"></p>
  <p><label for="short">Short PIN</label> <input id="short" type="password" value="12" maxlength="4"></p>
  <p><label for="digitless">Word secret</label> <input id="digitless" type="password" value="abc" oninput="dropDigits(this)"></p>
  <p><label for="picky">Picky field</label> <input id="picky" type="text" value="abc" onfocus="this.select()"></p>
  <p><label for="lettered">Letters only</label> <input id="lettered" type="text" value="abc" oninput="dropDigits(this)"></p>
</form>
<div id="editor" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Message body"><p>Dear Ada,</p><p>See you soon.</p></div>
<div id="pictured" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Picture note"><p>Look here:</p><img alt="a dot" width="16" height="16" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="><p>That is all.</p></div>
<div id="listed" contenteditable="true" role="textbox" aria-multiline="true" aria-label="Shopping list"><ul><li>eggs</li><li>milk</li></ul></div>
<p id="out-secret"></p><p id="out-pin"></p><p id="out-short"></p><p id="out-digitless"></p><p id="out-picky"></p><p id="out-lettered"></p>
<p id="out-editor"></p><p id="out-pictured"></p><p id="out-listed"></p>
</body></html>
)html";

// Writes the sign-in page as signin.html into folder and serves the folder on 127.0.0.1.
class SignInPageServer {
 public:
  explicit SignInPageServer(const QString& folder)
      : written_(writePage(folder)),
        server_(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                           QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                                           folder, QStringLiteral("0")}) {}
  // The page's address once the server says where it listens; empty when it never does.
  QString url() {
    QString port;
    runUntil([&] {
      static const QRegularExpression serving(QStringLiteral("port (\\d+)"));
      for (const QString& line : server_.lines()) {
        if (auto m = serving.match(line); m.hasMatch()) port = m.captured(1);
      }
      return !port.isEmpty();
    }, std::chrono::seconds(60));
    if (!written_ || port.isEmpty()) return {};
    return QStringLiteral("http://127.0.0.1:%1/signin.html").arg(port);
  }
  const QStringList& lines() const { return server_.lines(); }

 private:
  static bool writePage(const QString& folder) {
    QDir().mkpath(folder);
    QFile page(folder + QStringLiteral("/signin.html"));
    return page.open(QIODevice::WriteOnly) && page.write(kSignIn) > 0;
  }

  bool written_;
  FixtureApp server_;
};

// A browser that shows the sign-in page, started as a person starts it.
struct SignInBrowser {
  const char* label;
  QString program;
  QStringList arguments;
  QString app;  // its name on the accessibility bus
};

// Chromium and firefox-esr, each with a fresh profile in folder, showing url; none when a profile
// cannot be written.
inline std::vector<SignInBrowser> signInBrowsers(const QString& folder, const QString& url) {
  QStringList chromium = {QStringLiteral("--user-data-dir=") + folder + QStringLiteral("/chromium"), QStringLiteral("--no-first-run"),
                          QStringLiteral("--no-default-browser-check"), QStringLiteral("--password-store=basic"), url};
  // The browser's sandbox refuses to run as root.
  if (::geteuid() == 0) chromium.prepend(QStringLiteral("--no-sandbox"));
  const QString firefoxProfile = folder + QStringLiteral("/firefox");
  QDir().mkpath(firefoxProfile);
  QFile prefs(firefoxProfile + QStringLiteral("/user.js"));
  if (!prefs.open(QIODevice::WriteOnly)) return {};
  prefs.write("user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
              "user_pref(\"signon.rememberSignons\", false);\n");
  prefs.close();
  return {
      {"chromium", QStringLiteral("chromium"), chromium, QStringLiteral("Chromium")},
      {"firefox-esr", QStringLiteral("/usr/lib/firefox-esr/firefox-esr"), {QStringLiteral("--profile"), firefoxProfile, url},
       QStringLiteral("Firefox")},
  };
}

// Starts the browser as a person does, with home as its home folder; its output is dropped.
inline ChildStart::Outcome startSignInBrowser(ChildProcess& process, const SignInBrowser& b, const QString& home) {
  EnvironmentMap env = currentEnvironment();
  env[QStringLiteral("HOME")] = home;
  ChildProcessLaunch launch;
  launch.program = b.program;
  launch.arguments = b.arguments;
  launch.workingDirectory = home;
  launch.environment = env;
  launch.standardOutput = ChildOutput::discard;
  return runTask(process.start(std::move(launch))).outcome;
}

}  // namespace kestrin::test
