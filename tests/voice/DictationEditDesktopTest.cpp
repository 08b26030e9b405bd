// Dictation's selection editing and raw-text swaps on real GTK and Qt text fields over AT-SPI, in
// the headless session: text with accents and emoji, a selection captured and selected again, a
// raw transcript typed through the X server and then swapped, focus moved to another field before
// the swap, a push button and a password field. Every result is read back from the widget itself.

#include <gtest/gtest.h>

#include <QProcess>

#include "support/FixtureApp.h"
#include "support/SharedAccessibilityService.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"
#include "voice/dictation/AXDictationSelectionEditor.h"
#include "voice/dictation/AXDictationTextReplacer.h"

namespace kestrin {
namespace {

using Outcome = DictationPastePreparationOutcome;
using test::FixtureApp;
using test::fixturePath;
using test::runTask;
using test::sharedService;

const QString kText = QStringLiteral("Dear Ana, the café 😀 opens at nine.");
const DesktopTextRange kNine{22, 13};  // "opens at nine", in UTF-16 units (the emoji counts two)

struct Toolkit {
  const char* fixture;
  const char* nameFieldLine;    // what the fixture prints when the name field changes
  const char* secondFieldLine;  // ... and the second field
};

std::string toolkitName(const ::testing::TestParamInfo<Toolkit>& info) {
  return QString::fromLatin1(info.param.fixture).contains(QLatin1String("gtk")) ? "Gtk" : "Qt";
}

void pause(std::chrono::milliseconds d) { test::runUntil([] { return false; }, d); }

class DictationEditDesktopTest : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    app = std::make_unique<FixtureApp>(fixturePath(GetParam().fixture), QStringList{QStringLiteral("--text-fields")});
    ASSERT_TRUE(app->waitForLine(QStringLiteral("ready")));
    pid = app->pid();
    // The window is activated a moment after it shows, and the name field has the focus.
    const auto field = waitForFocus([](const DesktopFocusedField& f, const DesktopFieldText& t) {
      return f.editable && t.value == QStringLiteral("He said \"hi\" \\ bye");
    });
    ASSERT_TRUE(field.element) << "the name field never had the focus";
    nameField = *field.element;
  }

  // The focused element of the fixture's active window once accept says it is the one wanted.
  DesktopFocusedField waitForFocus(const std::function<bool(const DesktopFocusedField&, const DesktopFieldText&)>& accept) {
    DesktopFocusedField last;
    for (int attempt = 0; attempt < 60; ++attempt) {
      last = runTask(service->focusedField(pid, {}));
      if (last.element) {
        const DesktopFieldText text = runTask(service->fieldText(*last.element, {}));
        if (accept(last, text)) return last;
      }
      pause(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "focus not found; last status " << last.status << " role " << last.role.toStdString();
    return {};
  }

  DesktopFocusedField focus(const QString& name, const std::function<bool(const DesktopFocusedField&, const DesktopFieldText&)>& accept) {
    app->send(QStringLiteral("focus ") + name);
    EXPECT_TRUE(app->waitForLine(QStringLiteral("focused ") + name));
    return waitForFocus(accept);
  }

  DesktopFieldText read(DesktopElementRef element) { return runTask(service->fieldText(element, {})); }

  // Replaces the whole text of the name field and waits until the widget itself reports it.
  void setNameField(const QString& text) {
    const QString before = read(nameField).value.value_or(QString());
    ASSERT_EQ(runTask(service->replaceText(nameField, {0, before.size()}, text, {})), ax_error::success);
    // The fixture's lines come trimmed.
    ASSERT_TRUE(app->waitForLine((QString::fromLatin1(GetParam().nameFieldLine) + text).trimmed()))
        << app->lines().join('\n').toStdString();
  }

  // Types through the X server into whatever has the keyboard focus, as a paste or the user would.
  static void type(const QString& text) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}), 0);
  }

  std::shared_ptr<AtspiAccessibilityService> service = sharedService();
  std::unique_ptr<FixtureApp> app;
  qint64 pid = 0;
  DesktopElementRef nameField = 0;
  AXDictationSelectionEditor editor{service, Clock::system()};
  AXDictationTextReplacer replacer{service, Clock::system()};
};

TEST_P(DictationEditDesktopTest, FieldOffsetsAreUtf16UnitsWhateverTheToolkitCounts) {
  setNameField(kText);
  EXPECT_EQ(read(nameField).value, kText);

  struct Case {
    const char* name;
    DesktopTextRange range;
    int status;
    QString selected;
  };
  const Case cases[] = {
      {"after the emoji", kNine, ax_error::success, QStringLiteral("opens at nine")},
      {"the emoji itself", {19, 2}, ax_error::success, QStringLiteral("😀")},
      {"the accented letter", {17, 1}, ax_error::success, QStringLiteral("é")},
      {"half the emoji", {19, 1}, ax_error::illegalArgument, QString()},
      {"beyond the end", {30, 10}, ax_error::illegalArgument, QString()},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(runTask(service->selectText(nameField, {0, 0}, {})), ax_error::success) << c.name;
    EXPECT_EQ(runTask(service->selectText(nameField, c.range, {})), c.status) << c.name;
    const DesktopFieldText now = read(nameField);
    EXPECT_EQ(now.selectedText, c.selected) << c.name;
    if (c.status == ax_error::success) {
      EXPECT_EQ(now.selection, c.range) << c.name;
    }
  }
  // A caret after the emoji, and a replacement of the emoji by a two-code-point one.
  ASSERT_EQ(runTask(service->selectText(nameField, {21, 0}, {})), ax_error::success);
  EXPECT_EQ(read(nameField).selection, (DesktopTextRange{21, 0}));
  ASSERT_EQ(runTask(service->replaceText(nameField, {19, 2}, QStringLiteral("👍🏽"), {})), ax_error::success);
  const QString thumbs = QStringLiteral("Dear Ana, the café 👍🏽 opens at nine.");
  EXPECT_TRUE(app->waitForLine(QString::fromLatin1(GetParam().nameFieldLine) + thumbs));
  EXPECT_EQ(read(nameField).value, thumbs);
}

TEST_P(DictationEditDesktopTest, EditedSelectionIsSelectedAgainAndReplaced) {
  setNameField(kText);
  ASSERT_EQ(runTask(service->selectText(nameField, kNine, {})), ax_error::success);
  const auto snapshot = runTask(editor.readSelection(pid, {}));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->text, QStringLiteral("opens at nine"));
  EXPECT_EQ(snapshot->range, (DictationSelectionSnapshot::Range{22, 13}));

  // The user clicks elsewhere in the same field while the rewrite is made.
  ASSERT_EQ(runTask(service->selectText(nameField, {0, 0}, {})), ax_error::success);
  EXPECT_EQ(runTask(editor.prepareSelectionForPaste(*snapshot, QStringLiteral("opens at ten"), pid, {})),
            Outcome::selectionReady);
  const DesktopFieldText selected = read(nameField);
  EXPECT_EQ(selected.selection, kNine);
  EXPECT_EQ(selected.selectedText, QStringLiteral("opens at nine"));

  // The paste goes over the selection.
  ASSERT_EQ(runTask(service->replaceText(nameField, *selected.selection, QStringLiteral("opens at ten"), {})),
            ax_error::success);
  const QString edited = QStringLiteral("Dear Ana, the café 😀 opens at ten.");
  EXPECT_TRUE(app->waitForLine(QString::fromLatin1(GetParam().nameFieldLine) + edited));
  EXPECT_EQ(read(nameField).value, edited);

  // The text changed since the capture: nothing is selected for a second edit.
  EXPECT_EQ(runTask(editor.prepareSelectionForPaste(*snapshot, QStringLiteral("x"), pid, {})), Outcome::unverified);
  EXPECT_EQ(read(nameField).value, edited);
}

TEST_P(DictationEditDesktopTest, RawTranscriptTypedThenSwappedForTheCleanedText) {
  setNameField(QStringLiteral("Café 😀 "));
  ASSERT_EQ(runTask(service->selectText(nameField, {8, 0}, {})), ax_error::success);
  type(QStringLiteral("hello world"));
  const QString raw = QStringLiteral("Café 😀 hello world");
  ASSERT_TRUE(app->waitForLine(QString::fromLatin1(GetParam().nameFieldLine) + raw)) << app->lines().join('\n').toStdString();

  EXPECT_EQ(runTask(replacer.prepareRawForPaste(QStringLiteral("hello world"), QStringLiteral("Hello, world."), pid, {})),
            Outcome::selectionReady);
  const DesktopFieldText selected = read(nameField);
  EXPECT_EQ(selected.selection, (DesktopTextRange{8, 11}));
  EXPECT_EQ(selected.selectedText, QStringLiteral("hello world"));
  ASSERT_EQ(runTask(service->replaceText(nameField, {8, 11}, QStringLiteral("Hello, world."), {})), ax_error::success);
  const QString cleaned = QStringLiteral("Café 😀 Hello, world.");
  EXPECT_TRUE(app->waitForLine(QString::fromLatin1(GetParam().nameFieldLine) + cleaned));
  EXPECT_EQ(read(nameField).value, cleaned);

  // Once the user has typed after the raw text, it is no longer in front of the caret.
  setNameField(QStringLiteral("Café 😀 "));
  ASSERT_EQ(runTask(service->selectText(nameField, {8, 0}, {})), ax_error::success);
  type(QStringLiteral("hello worlds"));
  ASSERT_TRUE(app->waitForLine(QString::fromLatin1(GetParam().nameFieldLine) + raw + QLatin1Char('s')));
  EXPECT_EQ(runTask(replacer.prepareRawForPaste(QStringLiteral("hello world"), QStringLiteral("Hello, world."), pid, {})),
            Outcome::unverified);
  EXPECT_EQ(read(nameField).value, raw + QLatin1Char('s'));
  EXPECT_EQ(read(nameField).selection, (DesktopTextRange{20, 0}));
}

// Focus moved to another field between the capture and the swap: nothing is selected or written
// in either field, and the focus stays where the user put it.
TEST_P(DictationEditDesktopTest, FocusMovedToAnotherFieldKeepsBothFieldsAndTheFocus) {
  setNameField(kText);
  ASSERT_EQ(runTask(service->selectText(nameField, kNine, {})), ax_error::success);
  const auto snapshot = runTask(editor.readSelection(pid, {}));
  ASSERT_TRUE(snapshot);

  const DesktopFocusedField second = focus(QStringLiteral("Second field"), [](const auto& f, const auto& t) {
    return f.editable && t.value == QStringLiteral("Second field text");
  });
  ASSERT_TRUE(second.element);
  ASSERT_NE(*second.element, nameField);
  EXPECT_EQ(runTask(editor.prepareSelectionForPaste(*snapshot, QStringLiteral("opens at ten"), pid, {})),
            Outcome::unverified);
  // The raw-first swap of a transcript that went into the name field finds nothing here either.
  EXPECT_EQ(runTask(replacer.prepareRawForPaste(QStringLiteral("nine."), QStringLiteral("9."), pid, {})),
            Outcome::unverified);

  EXPECT_EQ(read(nameField).value, kText);
  const DesktopFieldText secondNow = read(*second.element);
  EXPECT_EQ(secondNow.value, QStringLiteral("Second field text"));
  EXPECT_NE(secondNow.selection, kNine);
  const DesktopFocusedField still = runTask(service->focusedField(pid, {}));
  EXPECT_EQ(still.element, second.element);
  for (const QString& line : app->lines()) EXPECT_FALSE(line.startsWith(QString::fromLatin1(GetParam().secondFieldLine))) << line.toStdString();
}

TEST_P(DictationEditDesktopTest, PushButtonAndPasswordFieldGiveNothingToEdit) {
  const DesktopFocusedField button = focus(QStringLiteral("Share"), [](const auto& f, const auto&) {
    return f.role == QStringLiteral("AXButton");
  });
  ASSERT_TRUE(button.element);
  EXPECT_FALSE(button.editable);
  EXPECT_FALSE(runTask(editor.readSelection(pid, {})));
  EXPECT_EQ(runTask(replacer.prepareRawForPaste(QStringLiteral("hello"), QStringLiteral("Hello."), pid, {})),
            Outcome::unverified);
  EXPECT_FALSE(runTask(replacer.isPasswordField(pid, {})));

  const DesktopFocusedField password = focus(QStringLiteral("Password field"), [](const auto& f, const auto&) {
    return f.password;
  });
  ASSERT_TRUE(password.element) << "no password field";
  EXPECT_TRUE(runTask(replacer.isPasswordField(pid, {})));
  EXPECT_FALSE(runTask(editor.readSelection(pid, {})));
  EXPECT_FALSE(read(*password.element).value);
  EXPECT_NE(runTask(service->selectText(*password.element, {0, 3}, {})), ax_error::success);

  // The fixture's window is no longer active: its fields are nobody's target.
  EXPECT_FALSE(runTask(replacer.isPasswordField(pid + 100000, {})));
  EXPECT_EQ(runTask(service->focusedField(pid + 100000, {})).status, ax_error::failure);
}

TEST_P(DictationEditDesktopTest, MultiLineSelectionIsSelectedAgain) {
  const DesktopFocusedField notes = focus(QStringLiteral("Notes"), [](const auto& f, const auto& t) {
    return f.editable && t.value && t.value->startsWith(QStringLiteral("line one\n"));
  });
  ASSERT_TRUE(notes.element);
  EXPECT_EQ(notes.role, QStringLiteral("AXTextArea"));
  ASSERT_EQ(runTask(service->selectText(*notes.element, {14, 3}, {})), ax_error::success);
  const auto snapshot = runTask(editor.readSelection(pid, {}));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->text, QStringLiteral("two"));
  ASSERT_EQ(runTask(service->selectText(*notes.element, {2, 0}, {})), ax_error::success);
  EXPECT_EQ(runTask(editor.prepareSelectionForPaste(*snapshot, QStringLiteral("2"), pid, {})), Outcome::selectionReady);
  EXPECT_EQ(read(*notes.element).selectedText, QStringLiteral("two"));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, DictationEditDesktopTest,
                         ::testing::Values(Toolkit{"kestrin-gtk-fixture", "entry: ", "second: "},
                                           Toolkit{"kestrin-qt-fixture", "name: ", "second: "}),
                         toolkitName);

}  // namespace
}  // namespace kestrin
