// The history and onboarding contents in real windows on the X server: the history list read from
// a fixture file (timestamps as stored, markup shown as its characters, rows made as they scroll
// into view, "Clear History" deleting the file), and onboarding over the real coordinator with
// fake permission checks (the button's titles following the permission flags live, the folder
// dialog cancelled and confirmed, a deleted folder, a long path, completion recorded). Clicks go
// through the X server; screenshots go to test-artifacts/ in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "support/X11TestScreen.h"
#include "core/CompanionManagerFixture.h"
#include "core/stores/ConversationHistoryStore.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinWrappedLabel.h"
#include "ui/face/KestrinFaceView.h"
#include "ui/windows/HistoryView.h"
#include "ui/windows/KestrinOnboarding.h"
#include "ui/windows/OnboardingView.h"

namespace kestrin::test {
namespace {

using namespace std::chrono_literals;

// Waits 300 ms so the window has been painted, then grabs the root window over the frame geometry.
// This way the window manager's frame is in the saved artifact too.
void save(QWidget& window, const QString& name) {
  wait(300ms);
  saveArtifact(grabRoot(window.frameGeometry()), QStringLiteral("test-artifacts"), name);
}

// The visibility assert keeps a click from landing on whatever lies under a hidden widget. In this
// void helper, a failed assert returns from the helper only, not from the test.
void clickOn(QWidget* widget) {
  ASSERT_TRUE(widget->isVisible());
  clickAt(widget->mapToGlobal(widget->rect().center()));
}

// True only once a native handle exists and the platform reports it exposed. The tests wait on
// this before reading geometry or clicking.
bool exposed(QWidget& window) { return window.windowHandle() && window.windowHandle()->isExposed(); }

// A titled window holding one content view, as the window controllers host them.
struct Host {
  // Zero margins make the content view fill the window, so positions measured in the view match
  // the window's.
  explicit Host(const QString& title) {
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  QWidget window;
};

// Builds one JSONL record by pasting the arguments in without escaping. Callers therefore pass
// text already escaped for JSON, as the backslash sequences in the fixture show.
QByteArray line(const char* ts, const char* role, const char* text) {
  return QByteArray(R"({"ts":")") + ts + R"(","role":")" + role + R"(","text":")" + text + "\"}\n";
}

TEST(HistoryViewDesktopTest, ShowsTheFileAsStoredAndClearsIt) {
  QTemporaryDir dir;
  const QString root = dir.path() + "/history";
  ASSERT_TRUE(QDir().mkpath(root));
  QFile fixture(root + "/history.jsonl");
  ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
  fixture.write(line("2025-01-31T09:15:02.123Z", "user", R"(Open <b>my notes</b> & <a href='x'>link</a>)"));
  // A non-JSON line sits between valid records to check that reading skips it and still keeps the
  // records after it.
  fixture.write("not json at all\n");
  fixture.write(line("2025-01-31T09:15:04.007Z", "assistant",
                     R"(Opened notes.txt in the editor.\n<img src=\"/etc/passwd\"> stays text.)"));
  fixture.write(line("2025-01-31T09:15:05.900Z", "tool", "ran: ls -la"));
  fixture.close();

  ConversationHistoryStore store(root);
  Host host(QStringLiteral("Kestrin History"));
  auto* view = new HistoryView(store);
  host.window.layout()->addWidget(view);
  host.window.setFixedSize(560, 480);
  host.window.move(200, 150);
  host.window.show();
  ASSERT_TRUE(runUntil([&] { return exposed(host.window); }));

  // Three of the four written lines decode, and all three get rows at once.
  ASSERT_EQ(view->records().size(), 3u) << "the undecodable line is skipped";
  ASSERT_EQ(view->rowsBuilt(), 3);
  struct Expected {
    const char* role;
    const char* ts;
    QString text;
    bool rightAligned;
    bool monospaced;
  };
  // Roles as displayed: "user" becomes You, "assistant" becomes Kestrin, and "tool" stays as
  // written. Only the user's text is right-aligned and proportional; the other two are monospaced.
  const Expected expected[] = {
      {"You", "2025-01-31T09:15:02.123Z", QStringLiteral("Open <b>my notes</b> & <a href='x'>link</a>"), true, false},
      {"Kestrin", "2025-01-31T09:15:04.007Z",
       QStringLiteral("Opened notes.txt in the editor.\n<img src=\"/etc/passwd\"> stays text."), false, true},
      {"tool", "2025-01-31T09:15:05.900Z", QStringLiteral("ran: ls -la"), false, true},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QWidget* row = view->row(i);
    ASSERT_NE(row, nullptr);
    auto* role = row->findChild<QLabel*>(QStringLiteral("role"));
    auto* ts = row->findChild<QLabel*>(QStringLiteral("timestamp"));
    auto* text = row->findChild<QLabel*>(QStringLiteral("text"));
    ASSERT_TRUE(role && ts && text);
    EXPECT_EQ(role->text(), QString::fromLatin1(expected[i].role));
    EXPECT_EQ(ts->text(), QString::fromLatin1(expected[i].ts)) << "the timestamp as stored";
    EXPECT_EQ(text->text(), expected[i].text);
    // Plain text format is what keeps the fixture's markup shown as its characters rather than
    // rendered.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    auto* wrapped = qobject_cast<KestrinWrappedLabel*>(text);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_TRUE(wrapped->isSelectable());
    // Either a fixed-pitch font or a monospace style hint counts as monospaced.
    EXPECT_EQ(text->font().fixedPitch() || text->font().styleHint() == QFont::Monospace, expected[i].monospaced);
    // The label's rectangle in row coordinates. User text must end at the row's right edge and
    // start at least 34 px in; other roles start at the row's left edge.
    const QRect inRow(text->mapTo(row, QPoint(0, 0)), text->size());
    if (expected[i].rightAligned) {
      EXPECT_EQ(inRow.right(), row->rect().right()) << "the user's words sit at the right edge";
      EXPECT_GE(inRow.left(), 34);
      EXPECT_TRUE(text->alignment() & Qt::AlignRight);
    } else {
      EXPECT_EQ(inRow.left(), 0);
    }
  }
  save(host.window, QStringLiteral("history-records.png"));

  // Written while the window is open: shown only once the view is read again.
  ASSERT_TRUE(store.append(QStringLiteral("user"), QStringLiteral("late")).ok());
  // The append reaches the file, but the view keeps its earlier read until it is shown again.
  EXPECT_EQ(view->records().size(), 3u);
  // Hiding and showing again makes the view re-read the store, taking the count from 3 to 4.
  host.window.hide();
  host.window.show();
  ASSERT_TRUE(runUntil([&] { return exposed(host.window); }));
  EXPECT_EQ(view->records().size(), 4u);

  clickOn(view->clearButton());
  // Clearing empties the list and deletes the file, while the Clear History button stays visible
  // on the empty list.
  ASSERT_TRUE(runUntil([&] { return view->emptyLabel()->isVisible(); })) << "the list empties at once";
  EXPECT_FALSE(QFile::exists(root + "/history.jsonl"));
  EXPECT_TRUE(view->records().empty());
  EXPECT_EQ(view->emptyLabel()->text(), QStringLiteral("No conversation history yet"));
  EXPECT_TRUE(view->clearButton()->isVisible());
  save(host.window, QStringLiteral("history-empty.png"));
}

TEST(HistoryViewDesktopTest, LongHistoriesMakeRowsAsTheyScrollIntoView) {
  QTemporaryDir dir;
  ConversationHistoryStore store(dir.path());
  // 300 records, more than one batch, so the first show builds only kRowsPerBatch rows.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(store.append(QStringLiteral("assistant"), QString::number(i)).ok());
  Host host(QStringLiteral("Kestrin History"));
  auto* view = new HistoryView(store);
  host.window.layout()->addWidget(view);
  host.window.setFixedSize(560, 480);
  host.window.show();
  ASSERT_TRUE(runUntil([&] { return exposed(host.window); }));
  EXPECT_EQ(view->records().size(), 300u);
  EXPECT_EQ(view->rowsBuilt(), HistoryView::kRowsPerBatch);
  // Each pass scrolls to the bottom and drains events so the view can add a batch. The cap of 20
  // passes makes a view that stops building fail the count check instead of looping forever.
  for (int i = 0; i < 20 && view->rowsBuilt() < 300; ++i) {
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drainEvents();
  }
  EXPECT_EQ(view->rowsBuilt(), 300) << "scrolling to the end makes the rest";
  auto* last = view->row(299)->findChild<QLabel*>(QStringLiteral("text"));
  // The records were appended as 0 to 299, so row 299 holding "299" shows the newest record last.
  EXPECT_EQ(last->text(), QStringLiteral("299")) << "oldest at the top, newest at the end";
}

// Runs `act` on the folder dialog once it is up (it runs its own event loop).
void whenFolderDialogShows(std::function<void(QFileDialog*)> act) {
  // Polls every 50 ms because the dialog's own modal loop blocks the click that opened it, and
  // this timer keeps firing inside that loop. The timer is stopped and released before act runs,
  // so act runs once.
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start(50);
}

class OnboardingDesktopTest : public CompanionManagerFixture {};

TEST_F(OnboardingDesktopTest, ThreePagesToCompletion) {
  // Microphone and Accessibility are granted, while Screen Recording and the screen-content probe
  // fail. The started coordinator therefore reports permissions missing after its first reading.
  permissions.microphone = true;
  permissions.accessibility = true;
  permissions.screenRecording = false;
  permissions.probe = {false, 0, 0, QStringLiteral("denied")};
  make();
  manager->start();
  advance(1600);
  ASSERT_FALSE(manager->allPermissionsGranted());

  Host host(QStringLiteral("Welcome to Kestrin"));
  int finished = 0;
  OnboardingView::Options options;
  options.analytics = &analytics;
  auto* view = new OnboardingView(
      *manager, *workspace, defaults,
      [&] {
        ++finished;
        host.window.close();
      },
      options);
  host.window.layout()->addWidget(view);
  // The fitting host keeps the window at the content's size.
  auto fit = [&] {
    drainEvents();
    host.window.setFixedSize(view->sizeHint());
  };
  fit();
  host.window.move(300, 100);
  host.window.show();
  ASSERT_TRUE(runUntil([&] { return exposed(host.window); }));
  // 460 is the welcome page's size-hint width, applied by fit.
  EXPECT_EQ(host.window.width(), 460);

  // Welcome.
  EXPECT_EQ(view->step(), 0);
  EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue"));
  QStringList caps;
  for (auto* cap : view->findChildren<QLabel*>(QStringLiteral("keyCap"))) caps << cap->text();
  // The welcome page shows its shortcut as two key caps, in this order.
  EXPECT_EQ(caps, (QStringList{QStringLiteral("ctrl"), QStringLiteral("alt")}));
  EXPECT_DOUBLE_EQ(view->face()->faceScale(), 1.6);
  save(host.window, QStringLiteral("onboarding-welcome.png"));
  const int welcomeHeight = host.window.height();

  // Permissions: "Continue anyway" until the coordinator publishes the last missing flag.
  clickOn(view->continueButton());
  ASSERT_TRUE(runUntil([&] { return view->step() == 1; }));
  fit();
  EXPECT_NE(host.window.height(), welcomeHeight) << "the window follows the page's height";
  EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue anyway"));
  // The permissions page holds four reason widgets, one per permission row.
  EXPECT_EQ(view->page(1)->findChildren<QWidget*>(QStringLiteral("permissionReason")).size(), 4);
  save(host.window, QStringLiteral("onboarding-permissions.png"));
  // Granting Screen Recording alone leaves the text unchanged, because screen content is still
  // missing.
  permissions.screenRecording = true;
  advance(1600);
  EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue anyway")) << "screen content still missing";
  // A succeeding probe with a 320 by 240 capture, followed by an explicit request, supplies the
  // last flag. The button then changes with no click.
  permissions.probe = {true, 320, 240, {}};
  manager->requestScreenContentPermission();
  advance(100);
  ASSERT_TRUE(manager->allPermissionsGranted());
  EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue")) << "followed without a press";

  // Workspace.
  clickOn(view->continueButton());
  ASSERT_TRUE(runUntil([&] { return view->step() == 2; }));
  fit();
  EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Start Using Kestrin"));
  EXPECT_EQ(view->workspaceStatusText(), QStringLiteral("No workspace selected"));
  // Each status case has its own colour: no workspace uses the tertiary colour, and a missing
  // folder uses the warning colour, which is also set on the label's palette.
  EXPECT_EQ(view->workspaceStatusColor(), DS::Colors::textTertiary());

  QTemporaryDir folders;
  const QString gone = folders.path() + "/deleted-project";
  workspace->setSelectedWorkspacePath(gone);
  EXPECT_EQ(view->workspaceStatusText(), "Missing folder: " + gone);
  EXPECT_EQ(view->workspaceStatusColor(), DS::Colors::warningText());
  EXPECT_EQ(view->workspaceStatusLabel()->palette().color(QPalette::WindowText), DS::Colors::warningText());

  // A cancelled dialog keeps the stored folder.
  bool sawDialog = false;
  // The dialog's title, button label and folder-only mode are checked while it is up, then it is
  // rejected. The stored missing path must survive the cancel.
  whenFolderDialogShows([&](QFileDialog* dialog) {
    sawDialog = true;
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose Workspace"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->reject();
  });
  clickOn(view->chooseFolderButton());
  // Waits for both the callback to have run and the modal dialog to be gone before reading the
  // status.
  ASSERT_TRUE(runUntil([&] { return sawDialog && !QApplication::activeModalWidget(); }));
  drainEvents();
  EXPECT_EQ(view->workspaceStatusText(), "Missing folder: " + gone);

  // A confirmed one replaces it at once; a long path stays within two lines, its middle elided.
  const QString deep = folders.path() + "/a-rather-long-folder-name-for-the-project/with/several/levels/of/"
                                        "nesting/so-that-the-path-runs-well-past-two-lines-of-the-box/"
                                        "and-then-some-more-text-to-be-sure/the-project";
  ASSERT_TRUE(QDir().mkpath(deep));
  whenFolderDialogShows([&](QFileDialog* dialog) {
    dialog->setDirectory(deep);  // opened, nothing selected inside: the folder itself
    static_cast<QDialog*>(dialog)->accept();
  });
  clickOn(view->chooseFolderButton());
  ASSERT_TRUE(runUntil([&] { return workspace->selectedWorkspacePath() == std::optional<QString>(deep); }))
      << workspace->selectedWorkspacePath().value_or(QStringLiteral("(none)")).toStdString();
  drainEvents();
  EXPECT_EQ(view->workspaceStatusText(), deep);
  EXPECT_EQ(view->workspaceStatusColor(), DS::Colors::textSecondary());
  QLabel* status = view->workspaceStatusLabel();
  QString shown = status->text();
  // Any U+200B characters in the shown text are dropped before checking. U+2026 marks the elided
  // middle, with the start and the last folder name kept.
  shown.remove(QChar(0x200B));
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(deep.left(8)) && shown.endsWith(QStringLiteral("the-project"))) << shown.toStdString();
  // The label's height for its width stays within two line spacings plus 2 pixels.
  EXPECT_LE(status->heightForWidth(status->width()), 2 * QFontMetrics(status->font()).lineSpacing() + 2);
  fit();
  save(host.window, QStringLiteral("onboarding-workspace.png"));

  // Finish: recorded, reported, closed; the page stays.
  EXPECT_TRUE(KestrinOnboarding::shouldShow(defaults));
  clickOn(view->continueButton());
  ASSERT_TRUE(runUntil([&] { return finished == 1; }));
  EXPECT_FALSE(KestrinOnboarding::shouldShow(defaults));
  const auto names = analytics.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "onboarding_completed"), 1);
  EXPECT_FALSE(host.window.isVisible());
  // The window closes through the finish callback, but the view stays on its last page, step 2.
  EXPECT_EQ(view->step(), 2);
}

// With the fixture's default permissions and no folder chosen, three presses reach the end.
// Completion is recorded and reported once, and no workspace is stored.
TEST_F(OnboardingDesktopTest, FinishingWithoutAFolderStillCompletes) {
  make();
  Host host(QStringLiteral("Welcome to Kestrin"));
  bool closed = false;
  OnboardingView::Options options;
  options.analytics = &analytics;
  auto* view = new OnboardingView(*manager, *workspace, defaults, [&] { closed = true; }, options);
  host.window.layout()->addWidget(view);
  host.window.show();
  ASSERT_TRUE(runUntil([&] { return exposed(host.window); }));
  // click() bypasses the X server, so each press drains events to let the page change before the
  // next press.
  for (int press = 0; press < 3; ++press) {
    view->continueButton()->click();
    drainEvents();
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(workspace->selectedWorkspacePath().has_value());
  EXPECT_FALSE(KestrinOnboarding::shouldShow(defaults));
  const auto names = analytics.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "onboarding_completed"), 1);
}

}  // namespace
}  // namespace kestrin::test
