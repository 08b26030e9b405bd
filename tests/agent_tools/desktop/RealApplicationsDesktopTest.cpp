// The desktop executor on real Debian applications in the headless session: each one's snapshot
// shows what a person works with, its main action works, and both read paths give the same text.
// The exact texts are checked on the fixtures; here only that the snapshot serves its purpose.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "support/AgentText.h"
#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "agent_tools/desktop/AXDesktopActionExecutor.h"
#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/process/ChildProcess.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using test::runTask;
using test::sharedService;
using test::runUntil;

// Start-up of a real application, LibreOffice above all, takes from one to many seconds: the
// tests poll up to these limits and never judge the time it took.
constexpr auto kAppearLimit = std::chrono::seconds(90);
constexpr auto kPoll = std::chrono::milliseconds(250);

void pause(std::chrono::milliseconds d) {
  runUntil([] { return false; }, d);
}

// An installed application run with a throw-away home and XDG folders, so no settings, recent
// files or crash recovery of an earlier run change what it shows. Stopped by its process group.
class RealApplication {
 public:
  RealApplication(const QString& program, QStringList arguments) {
    if (QStandardPaths::findExecutable(program).isEmpty()) {
      missing_ = program + QStringLiteral(" is not installed (scripts/install-deps.sh installs it)");
      return;
    }
    EnvironmentMap env = currentEnvironment();
    const QString home = home_.path();
    env[QStringLiteral("HOME")] = home;
    env[QStringLiteral("XDG_CONFIG_HOME")] = home + QStringLiteral("/.config");
    env[QStringLiteral("XDG_DATA_HOME")] = home + QStringLiteral("/.local/share");
    env[QStringLiteral("XDG_CACHE_HOME")] = home + QStringLiteral("/.cache");
    env[QStringLiteral("XDG_STATE_HOME")] = home + QStringLiteral("/.local/state");
    env[QStringLiteral("SAL_USE_VCLPLUGIN")] = QStringLiteral("gtk3");  // LibreOffice's GTK 3 UI
    env[QStringLiteral("GSETTINGS_BACKEND")] = QStringLiteral("memory");
    ChildProcessLaunch launch;
    launch.program = program;
    launch.arguments = std::move(arguments);
    launch.workingDirectory = home;
    launch.environment = env;
    launch.standardOutput = ChildOutput::discard;
    const ChildStart started = runTask(child_.start(std::move(launch)));
    if (started.outcome != ChildStart::Outcome::started) missing_ = program + QStringLiteral(" did not start: ") + started.error;
  }
  ~RealApplication() { runTask(child_.stop(), std::chrono::seconds(20)); }

  // Empty when the application runs; otherwise why not.
  const QString& failure() const { return missing_; }
  bool exited() const { return child_.hasExited(); }

 private:
  QTemporaryDir home_;
  ChildProcess child_;
  QString missing_;
};

// Runs a helper program of the session (xdotool) to its end; true when it succeeded.
bool runTool(const QString& program, const QStringList& arguments) {
  ChildProcess tool;
  ChildProcessLaunch launch;
  launch.program = program;
  launch.arguments = arguments;
  launch.standardOutput = ChildOutput::discard;
  if (runTask(tool.start(std::move(launch))).outcome != ChildStart::Outcome::started) return false;
  const auto exit = runTask(tool.exited());
  return exit && exit->status == 0 && !exit->signalled;
}

// The executor as the agent uses it, with the waits a real application needs.
class Driver {
 public:
  AXDesktopActionExecutor executor{sharedService(), [] { return true; }};

  std::optional<QString> snapshot(std::optional<QString> app) {
    auto r = runTask(executor.snapshot(app, {}));
    if (auto* ok = std::get_if<DesktopSnapshotResult>(&r)) return ok->text;
    return std::nullopt;
  }

  // Polls the application's snapshot until ready holds for it.
  QString waitForSnapshot(const QString& app, const std::function<bool(const QString&)>& ready) {
    QString last;
    const bool found = runUntil(
        [&] {
          if (auto text = snapshot(app)) {
            last = *text;
            if (ready(last)) return true;
          }
          pause(kPoll);
          return false;
        },
        kAppearLimit);
    if (!found) ADD_FAILURE() << app.toStdString() << " never showed what was waited for; last snapshot:\n" << last.toStdString();
    return last;
  }

  // Activates the application's window as a person would (by the window manager) and waits until
  // it is the frontmost application: the snapshot without a name.
  QString makeFrontmost(const QString& app, const QString& windowName) {
    const bool activated = runUntil(
        [&] {
          if (runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                  windowName, QStringLiteral("windowactivate"), QStringLiteral("--sync")})) {
            return true;
          }
          pause(kPoll);
          return false;
        },
        kAppearLimit);
    EXPECT_TRUE(activated) << "no window named " << windowName.toStdString();
    return waitForFrontmost(app);
  }
  QString waitForFrontmost(const QString& app) {
    const QString head = QStringLiteral("[e1] AXApplication \"") + app;
    QString last;
    const bool front = runUntil(
        [&] {
          last = snapshot(std::nullopt).value_or(QString());
          if (last.contains(head)) return true;
          pause(kPoll);
          return false;
        },
        kAppearLimit);
    EXPECT_TRUE(front) << app.toStdString() << " is not frontmost:\n" << last.toStdString();
    return last;
  }

  // The id of the first element line (not the focused line) that matches pattern.
  QString idOf(const QString& text, const QString& pattern, bool required = true) {
    const QRegularExpression re(pattern);
    static const QRegularExpression id(QStringLiteral("^\\s*\\[(e\\d+)\\]"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("[focused]")) || !re.match(line).hasMatch()) continue;
      return id.match(line).captured(1);
    }
    if (required) ADD_FAILURE() << "no line matches " << pattern.toStdString() << "\n" << text.toStdString();
    return {};
  }

  DesktopActionOutcome perform(DesktopElementAction action, const QString& id) {
    return runTask(executor.perform(action, id, {}));
  }
  DesktopActionOutcome setText(const QString& text, const QString& id, DesktopSetTextMode mode) {
    return runTask(executor.setText(test::agentText(text), id, mode, {}));
  }

  // Both read paths of the service, on the application as it is now. An application still
  // settling (a calculator reports its focus a moment after its window shows) can change between
  // the two reads: they are read again, one after the other, until they agree; a difference that
  // lasts still fails.
  void expectBothReadPathsAgree(const QString& app) {
    std::optional<QString> batch, plain;
    runUntil(
        [&] {
          batch = snapshot(app);
          sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::plain);
          plain = snapshot(app);
          sharedService()->setReadPath(AtspiAccessibilityService::ReadPath::batch);
          return batch && plain && *batch == *plain;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(batch && plain) << app.toStdString();
    EXPECT_EQ(*batch, *plain) << app.toStdString();
  }
};

class RealApplicationsTest : public ::testing::Test, public Driver {};

// The rows: the application, what its snapshot must show, and the action that must work on it.
struct Row {
  const char* label;
  QString program;
  QStringList arguments;
  QString appName;       // as the snapshot looks it up
  QString windowName;    // a pattern for its main window's X title
  QStringList mustShow;  // patterns, each matching some element line
  QStringList mustNotShow;  // patterns, none matching the text
  std::function<void(Driver&, const QString& text)> action;
};

const QString kWritten = QStringLiteral("Kestrin wrote this \u2713");

// set_text into the element found by pattern, read back through a fresh snapshot.
void writeAndReadBack(Driver& t, const QString& app, const QString& text, const QString& pattern) {
  const QString target = t.idOf(text, pattern);
  ASSERT_FALSE(target.isEmpty());
  const auto written = t.setText(kWritten, target, DesktopSetTextMode::replace);
  EXPECT_EQ(written.message, QStringLiteral("ok")) << app.toStdString();
  const QString after = t.snapshot(app).value_or(QString());
  EXPECT_TRUE(after.contains(QStringLiteral("value=\"") + kWritten + QLatin1Char('"')))
      << app.toStdString() << ": the written text is not in a fresh snapshot\n" << after.toStdString();
}

TEST_F(RealApplicationsTest, EachApplicationShowsWhatAPersonUsesAndItsActionWorks) {
  const Row rows[] = {
      {"gedit (GTK 3)", QStringLiteral("gedit"), {QStringLiteral("--new-window")}, QStringLiteral("gedit"),
       QStringLiteral("gedit$"),
       {QStringLiteral("AXTextArea")},
       // The closed search bar, the recent-files popover and the overlay scroll bars are visible
       // but not showing; a split pane's divider position is no value a person reads.
       {QStringLiteral("AXTextField \"Search\""), QStringLiteral("\"No items found\""), QStringLiteral("AXScrollBar"),
        QStringLiteral("AXSplitGroup")},
       [](Driver& t, const QString& text) {
         writeAndReadBack(t, QStringLiteral("gedit"), text, QStringLiteral("AXTextArea"));
       }},
      {"gnome-calculator (GTK 4)", QStringLiteral("gnome-calculator"), {}, QStringLiteral("gnome-calculator"),
       QStringLiteral("^Calculator$"),
       {QStringLiteral("AXButton \"7( 7)?\""), QStringLiteral("AXButton \"5( 5)?\""), QStringLiteral("AXButton \"\\+( \\+)?\""),
        QStringLiteral("AXButton \"=( =)?\"")},
       // GTK 4 names unlabelled widgets by their class, which is no label; a filler's 0 no value.
       {QStringLiteral("\"(Gtk|Adw)[A-Za-z]*\""), QStringLiteral("\"GtkSourceView\""), QStringLiteral("AXGroup[^\n]* value=\"0\"")},
       [](Driver& t, const QString& text) {
         for (const char* key : {"7", "\\+", "5", "="}) {
           const QString id = t.idOf(text, QStringLiteral("AXButton \"%1( %1)?\"").arg(QString::fromLatin1(key)));
           const auto pressed = t.perform(DesktopElementAction::press, id);
           EXPECT_TRUE(pressed.success) << key << ": " << pressed.message.toStdString();
         }
         // The display is the calculator's text area; a fresh snapshot shows the result in it.
         const QString after = t.waitForSnapshot(QStringLiteral("gnome-calculator"), [](const QString& s) {
           return s.contains(QRegularExpression(QStringLiteral("AXTextArea[^\\n]* value=\"12\"")));
         });
         EXPECT_TRUE(after.contains(QRegularExpression(QStringLiteral("AXTextArea[^\\n]* value=\"12\"")))) << after.toStdString();
       }},
      {"LibreOffice Writer (GTK 3 UI)", QStringLiteral("soffice"),
       {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo")},
       QStringLiteral("soffice"), QStringLiteral("LibreOffice Writer$"),
       {QStringLiteral("AXMenuBarItem \"File\""), QStringLiteral("AXToolbar \"Standard\""),
        QStringLiteral("AXTextArea [^\\n]*roleDescription=\"document text\"")},
       // Its second menu bar repeats the first; buttons, separators and panels carry a 0 that no one sees.
       {QStringLiteral("AXMenuBarItem \"File\"[\\s\\S]*AXMenuBarItem \"File\""),
        QStringLiteral("(AXButton|AXCheckBox|AXUnknown|AXGroup)[^\\n]* value=\"0\"")},
       [](Driver& t, const QString& text) {
         // A new document's one paragraph is empty, and still has a line of its own to write into.
         writeAndReadBack(t, QStringLiteral("soffice"), text,
                          QStringLiteral("AXTextArea [^\\n]*roleDescription=\"paragraph\""));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RealApplication app(row.program, row.arguments);
    if (!app.failure().isEmpty()) {
      ADD_FAILURE() << row.label << ": " << app.failure().toStdString();
      continue;
    }
    makeFrontmost(row.appName, row.windowName);
    const QString text = waitForSnapshot(row.appName, [&](const QString& t) {
      for (const QString& p : row.mustShow) {
        if (idOf(t, p, false).isEmpty()) return false;
      }
      return true;
    });
    for (const QString& p : row.mustShow) EXPECT_FALSE(idOf(text, p, false).isEmpty()) << "missing " << p.toStdString() << "\n" << text.toStdString();
    for (const QString& p : row.mustNotShow) {
      EXPECT_FALSE(QRegularExpression(p).match(text).hasMatch()) << "shown: " << p.toStdString() << "\n" << text.toStdString();
    }
    expectBothReadPathsAgree(row.appName);
    // The ids of the latest snapshot: the application may have changed since the one waited for.
    row.action(*this, snapshot(row.appName).value_or(text));
    EXPECT_FALSE(app.exited()) << row.label << " exited during the test";
  }
}

// An insertion over a selection replaces exactly the selected range, with lengths counted as each
// toolkit counts them (UTF-8 bytes in GTK, UTF-16 units in Qt): the selection is made with the
// keyboard, the text written through the executor, and read back through a fresh snapshot.
TEST_F(RealApplicationsTest, InsertionReplacesTheSelectedRange) {
  struct Case {
    const char* label;
    QString program;
    QStringList arguments;
    QString appName;
    QString windowName;
    QString field;     // pattern of the text element's line
    QString greeting;  // what replaces the selected word
  };
  const Case cases[] = {
      {"gedit (GTK 3)", QStringLiteral("gedit"), {QStringLiteral("--new-window")}, QStringLiteral("gedit"),
       QStringLiteral("gedit$"), QStringLiteral("AXTextArea"), QStringLiteral("Gr\u00fc\u00dfe \u2713 \U0001F600")},
      {"Qt fixture", test::fixturePath("kestrin-qt-fixture"), {}, QStringLiteral("kestrin-qt-fixture"),
       QStringLiteral("^Kestrin Qt Fixture$"), QStringLiteral("\"Name field\""),
       QStringLiteral("Gr\u00fc\u00dfe \u2713 \U0001F600")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RealApplication app(c.program, c.arguments);
    if (!app.failure().isEmpty()) {
      ADD_FAILURE() << c.label << ": " << app.failure().toStdString();
      continue;
    }
    makeFrontmost(c.appName, c.windowName);
    const QString text = waitForSnapshot(c.appName, [&](const QString& t) { return !idOf(t, c.field, false).isEmpty(); });
    const QString field = idOf(text, c.field);
    ASSERT_EQ(setText(QStringLiteral("alpha beta gamma"), field, DesktopSetTextMode::replace).message, QStringLiteral("ok"));
    ASSERT_TRUE(perform(DesktopElementAction::focus, field).success);
    pause(std::chrono::milliseconds(300));
    // The caret to the end, then the last word selected.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+End"),
                                        QStringLiteral("ctrl+shift+Left")});
    pause(std::chrono::milliseconds(300));
    const auto inserted = setText(c.greeting, field, DesktopSetTextMode::insert);
    EXPECT_EQ(inserted.message, QStringLiteral("ok"));
    const QString after = snapshot(c.appName).value_or(QString());
    EXPECT_TRUE(after.contains(QStringLiteral("value=\"alpha beta ") + c.greeting + QLatin1Char('"'))) << after.toStdString();
  }
}

// The rounds keep LibreOffice's cache (building it is most of its snapshot's time) between snapshots
// while it reports no change. Paragraphs typed, a dialog opened and closed again: each shows in the
// next snapshots exactly as the plain path reads it, where a kept cache would still give the old
// paragraphs and windows.
TEST_F(RealApplicationsTest, WritersKeptCacheFollowsWhatChanges) {
  RealApplication app(QStringLiteral("soffice"), {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo")});
  if (!app.failure().isEmpty()) {
    ADD_FAILURE() << app.failure().toStdString();
    return;
  }
  const QString writer = QStringLiteral("soffice");
  const QString paragraph = QStringLiteral("AXTextArea [^\\n]*roleDescription=\"paragraph\"");
  makeFrontmost(writer, QStringLiteral("LibreOffice Writer$"));
  const QString text = waitForSnapshot(writer, [&](const QString& t) { return !idOf(t, paragraph, false).isEmpty(); });
  expectBothReadPathsAgree(writer);
  expectBothReadPathsAgree(writer);

  // Two paragraphs typed into the document: the second is an element of its own.
  ASSERT_TRUE(perform(DesktopElementAction::focus, idOf(text, paragraph)).success);
  pause(std::chrono::milliseconds(500));
  runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("First line")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Second line")});
  const QString typed = waitForSnapshot(writer, [](const QString& t) {
    return t.contains(QStringLiteral("value=\"First line\"")) && t.contains(QStringLiteral("value=\"Second line\""));
  });
  EXPECT_TRUE(typed.contains(QStringLiteral("value=\"Second line\""))) << typed.toStdString();
  pause(std::chrono::milliseconds(1000));
  expectBothReadPathsAgree(writer);

  // A dialog opens (Find and Replace) and closes again (Escape).
  const QString dialog = QStringLiteral("AXWindow \"Find and Replace\"");
  runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+h")});
  waitForSnapshot(writer, [&](const QString& t) { return t.contains(dialog); });
  pause(std::chrono::milliseconds(1000));
  expectBothReadPathsAgree(writer);
  runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")});
  const QString closed = waitForSnapshot(writer, [&](const QString& t) { return !t.contains(dialog); });
  EXPECT_FALSE(closed.contains(dialog)) << closed.toStdString();
  pause(std::chrono::milliseconds(1000));
  expectBothReadPathsAgree(writer);
  EXPECT_FALSE(app.exited());
}

// Writer's document element has no text of its own; its paragraphs have. set_text on the document
// writes into the paragraph that holds the caret and leaves the others as they were.
TEST_F(RealApplicationsTest, WriterDocumentTakesTextInTheParagraphWithTheCaret) {
  RealApplication app(QStringLiteral("soffice"), {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo")});
  if (!app.failure().isEmpty()) {
    ADD_FAILURE() << app.failure().toStdString();
    return;
  }
  const QString writer = QStringLiteral("soffice");
  const QString paragraph = QStringLiteral("AXTextArea [^\\n]*roleDescription=\"paragraph\"");
  const QString document = QStringLiteral("AXTextArea [^\\n]*roleDescription=\"document text\"");
  makeFrontmost(writer, QStringLiteral("LibreOffice Writer$"));
  const QString text = waitForSnapshot(writer, [&](const QString& t) { return !idOf(t, paragraph, false).isEmpty(); });
  ASSERT_TRUE(perform(DesktopElementAction::focus, idOf(text, paragraph)).success);
  pause(std::chrono::milliseconds(500));
  // Three paragraphs, the caret back in the middle one.
  runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("First")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Second")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Third")});
  runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Up")});
  const QString typed = waitForSnapshot(writer, [](const QString& t) { return t.contains(QStringLiteral("value=\"Third\"")); });
  const auto written = setText(kWritten, idOf(typed, document), DesktopSetTextMode::replace);
  EXPECT_EQ(written.message, QStringLiteral("ok"));
  const QString after = waitForSnapshot(writer, [](const QString& t) { return t.contains(QStringLiteral("value=\"") + kWritten); });
  for (const QString& kept : {QStringLiteral("value=\"First\""), QStringLiteral("value=\"Third\"")}) {
    EXPECT_TRUE(after.contains(kept)) << kept.toStdString() << "\n" << after.toStdString();
  }
  EXPECT_FALSE(after.contains(QStringLiteral("value=\"Second\""))) << after.toStdString();
  EXPECT_FALSE(app.exited());
}

// raise brings a window that another application covers to the front, and makes its application
// the frontmost one.
TEST_F(RealApplicationsTest, RaiseBringsACoveredWindowToTheFront) {
  struct Case {
    const char* label;
    QString program;
    QString appName;
    QString window;  // pattern of its window's line
  };
  const Case cases[] = {
      {"Qt fixture", test::fixturePath("kestrin-qt-fixture"), QStringLiteral("kestrin-qt-fixture"),
       QStringLiteral("AXWindow \"Kestrin Qt Fixture\"")},
      {"gedit (GTK 3)", QStringLiteral("gedit"), QStringLiteral("gedit"), QStringLiteral("AXWindow \"[^\"]*gedit\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RealApplication app(c.program, c.program == QLatin1String("gedit") ? QStringList{QStringLiteral("--new-window")} : QStringList{});
    if (!app.failure().isEmpty()) {
      ADD_FAILURE() << c.label << ": " << app.failure().toStdString();
      continue;
    }
    waitForSnapshot(c.appName, [&](const QString& t) { return !idOf(t, c.window, false).isEmpty(); });
    // Another application's window covers it and takes the focus.
    test::FixtureApp cover(test::fixturePath("kestrin-gtk-actions-fixture"));
    ASSERT_TRUE(cover.waitForLine(QStringLiteral("ready")));
    waitForFrontmost(QStringLiteral("kestrin-gtk-actions-fixture"));
    const QString window = idOf(snapshot(c.appName).value_or(QString()), c.window);
    const auto raised = perform(DesktopElementAction::raise, window);
    EXPECT_EQ(raised.message, QStringLiteral("ok"));
    waitForFrontmost(c.appName);
  }
}

// open reaches an element whose accessible action is "open", and the snapshot says it offers it.
TEST_F(RealApplicationsTest, OpenReachesAnElementThatOffersIt) {
  test::FixtureApp app(test::fixturePath("kestrin-gtk-actions-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString line = QStringLiteral("AXButton \"Report document\"[^\\n]* actions=\"open\"");
  const QString text = waitForSnapshot(QStringLiteral("kestrin-gtk-actions-fixture"),
                                       [&](const QString& t) { return !idOf(t, line, false).isEmpty(); });
  EXPECT_EQ(perform(DesktopElementAction::open, idOf(text, line)).message, QStringLiteral("ok"));
  EXPECT_TRUE(app.waitForLine(QStringLiteral("opened")));
}

// An entry that answers the write as done and keeps its old text: the executor reads it back and
// reports the failure, for a replacement and for an insertion.
TEST_F(RealApplicationsTest, EntryThatRefusesTheWriteIsReportedAsFailed) {
  test::FixtureApp app(test::fixturePath("kestrin-gtk-actions-fixture"));
  ASSERT_TRUE(app.waitForLine(QStringLiteral("ready")));
  const QString text = waitForSnapshot(QStringLiteral("kestrin-gtk-actions-fixture"),
                                       [](const QString& t) { return t.contains(QStringLiteral("\"Stubborn field\"")); });
  const QString field = idOf(text, QStringLiteral("\"Stubborn field\""));
  const QString failed = QStringLiteral("Accessibility text update failed for elementId '%1' with AXError -25204.").arg(field);
  EXPECT_EQ(setText(QStringLiteral("changed"), field, DesktopSetTextMode::replace).message, failed);
  EXPECT_EQ(setText(QStringLiteral("more"), field, DesktopSetTextMode::insert).message, failed);
  EXPECT_TRUE(snapshot(QStringLiteral("kestrin-gtk-actions-fixture")).value_or(QString()).contains(QStringLiteral("value=\"keep me\"")));
}

}  // namespace
}  // namespace kestrin
