// The settings content without a display, over fakes of the companion, the login item and the
// desktop, a real workspace store on temporary folders, the microphone store over a fake sound
// server, and the real update check against a loopback HTTP server: the switches writing their
// settings at once, the workspace status, the microphone menu read as it opens, the login item
// row, the update row through each answer of the server, and the buttons' actions.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include "CompanionPanelTestServices.h"
#include "fakes/platform/FakeLoginItemService.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/windows/CompanionPanelView.h"
#include "ui/windows/HistoryWindowController.h"
#include "ui/windows/KestrinPanelControls.h"
#include "ui/windows/LoginItemSettingsController.h"
#include "ui/windows/ElidedTextLabel.h"
#include "ui/windows/WindowPositionManager.h"
#include "voice/recorder/AudioInputDeviceStore.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// Inherits the fakes and stores directly, so each test reaches defaults, workspace, enumerator,
// desktop and server by name. The panel is built only on demand, which lets a test seed stored
// values, login status or a server answer before the view first reads them.
class PanelFixture : public ::testing::Test, public test::CompanionPanelTestServices {
 protected:
  // Builds the view on the first call only; later calls return the same view and ignore deadline.
  // A test that needs a short update deadline must therefore pass it on its first call, as the
  // stalled-server test does with 400ms.
  CompanionPanelView& panel(std::chrono::milliseconds deadline = 10s) {
    if (!panel_) panel_ = std::make_unique<CompanionPanelView>(services(loginItem, deadline));
    return *panel_;
  }

  test::FakeLoginItemService loginItem;
  // Declared after loginItem, so it is destroyed first. The base class's stores are destroyed
  // after all fixture members, so everything the panel points at outlives it.
  std::unique_ptr<CompanionPanelView> panel_;
};

TEST_F(PanelFixture, SwitchesStartOffAndWriteTheirKeysAtOnce) {
  auto& p = panel();
  EXPECT_FALSE(p.readBackSwitch()->isChecked());
  EXPECT_FALSE(p.historySwitch()->isChecked());

  struct Case {
    PanelSwitch* control;
    const char* key;
  };
  for (const auto& c : {Case{p.readBackSwitch(), "KestrinReadBackFullResponses"},
                        Case{p.historySwitch(), "KestrinPersistentHistoryEnabled"}}) {
    // No events are drained after this click, so a write deferred to the event loop would fail the
    // check below.
    c.control->click();
    // Inside the click, before any event runs.
    EXPECT_EQ(defaults.value(QString::fromLatin1(c.key)), QVariant(true)) << c.key;
    // The second click must store false rather than remove the key, since the value is compared
    // with QVariant(false).
    c.control->click();
    EXPECT_EQ(defaults.value(QString::fromLatin1(c.key)), QVariant(false)) << c.key;
  }
}

TEST_F(PanelFixture, SwitchesShowStoredValues) {
  // Seeded before panel() first runs, so the switch shows what the view read when it was built;
  // the history key stays unset and reads as off.
  defaults.setBool(QStringLiteral("KestrinReadBackFullResponses"), true);
  EXPECT_TRUE(panel().readBackSwitch()->isChecked());
  EXPECT_FALSE(panel().historySwitch()->isChecked());
}

TEST_F(PanelFixture, WorkspaceStatusFromTheFileSystem) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("project"));
  const QString file = dir.filePath(QStringLiteral("notes.txt"));
  QDir().mkpath(folder);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();

  struct Case {
    std::optional<QString> stored;
    QString text;
    QColor color;
    bool canOpen;
  };
  // Four cases: nothing stored, an existing folder, an existing regular file (which still reads as
  // a missing folder), and a path that does not exist.
  const std::vector<Case> cases{
      {std::nullopt, QStringLiteral("No workspace selected"), DS::Colors::textTertiary(), false},
      {folder, folder, DS::Colors::textSecondary(), true},
      {file, QStringLiteral("Missing folder: ") + file, DS::Colors::warningText(), false},
      {dir.filePath(QStringLiteral("gone")), QStringLiteral("Missing folder: ") + dir.filePath(QStringLiteral("gone")),
       DS::Colors::warningText(), false},
  };
  auto& p = panel();
  for (const auto& c : cases) {
    // Setting the store updates the row with no explicit refresh, unlike the deletion below.
    workspace.setSelectedWorkspacePath(c.stored);
    EXPECT_EQ(p.workspaceStatusLabel()->text(), c.text);
    EXPECT_EQ(p.workspaceStatusLabel()->color(), c.color) << c.text.toStdString();
    EXPECT_EQ(p.openWorkspaceButton()->isEnabled(), c.canOpen) << c.text.toStdString();
  }

  // A chosen folder deleted later reads as missing from the next look on.
  workspace.setSelectedWorkspacePath(folder);
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // The stored path is unchanged, so nothing else prompts a new look at the file system; the
  // refresh is explicit.
  p.refreshWorkspaceStatus();
  EXPECT_EQ(p.workspaceStatusLabel()->text(), QStringLiteral("Missing folder: ") + folder);
  EXPECT_FALSE(p.openWorkspaceButton()->isEnabled());
  EXPECT_DOUBLE_EQ(p.openWorkspaceButton()->drawnOpacity(), 0.45);
}

// Neither the call with nothing stored nor the call with a missing path may reach the desktop
// opener. The button's action runs only after events are drained.
TEST_F(PanelFixture, OpenHandsOnlyAnExistingFolderToTheFileManager) {
  QTemporaryDir dir;
  auto& p = panel();
  p.openWorkspaceInFinder();
  workspace.setSelectedWorkspacePath(dir.filePath(QStringLiteral("missing")));
  p.openWorkspaceInFinder();
  EXPECT_TRUE(desktop.openedFolders.empty());
  workspace.setSelectedWorkspacePath(dir.path());
  p.openWorkspaceButton()->click();
  test::drainEvents();
  EXPECT_EQ(desktop.openedFolders, std::vector<QString>{dir.path()});
}

TEST_F(PanelFixture, LongPathsKeepBothEndsOnTwoLines) {
  // The path is 14 + 300 + 12 characters, far wider than 300 pixels. The elided form must keep its
  // start and its last folder, with U+2026 between them, in at most two lines.
  const QString path = QStringLiteral("/home/someone/") + QString(300, QLatin1Char('x')) + QStringLiteral("/last-folder");
  workspace.setSelectedWorkspacePath(path);
  auto& p = panel();
  ElidedTextLabel* label = p.workspaceStatusLabel();
  const QString shown = label->shownText(300);
  // The folder does not exist, so the row reads it as missing.
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Missing folder: /home/someone/"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/last-folder"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_LE(label->heightForWidth(300), 2 * QFontMetrics(label->font()).lineSpacing());
  EXPECT_EQ(label->text(), QStringLiteral("Missing folder: ") + path) << "the text itself is untouched";
}

TEST_F(PanelFixture, MicrophoneMenuIsReadAgainAsItOpens) {
  // One device exists before the panel is built, but the label shows System Default because no
  // device has been selected yet.
  enumerator.devices = {{QStringLiteral("usb"), QStringLiteral("USB Microphone")}};
  auto& p = panel();
  EXPECT_EQ(p.microphoneNameLabel()->text(), QStringLiteral("System Default"));

  // Plugged in after the panel was made.
  enumerator.devices.push_back({QStringLiteral("headset"), QStringLiteral("Headset & <b>Mic</b>")});
  // The read count is taken here, so the check below proves the menu listed the devices again
  // rather than reusing the list read at construction.
  const int reads = enumerator.listCalls;
  p.openMicrophoneMenu();
  EXPECT_GT(enumerator.listCalls, reads);
  const auto actions = p.microphoneMenu()->actions();
  // Three actions: System Default, then the two devices in enumeration order.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("System Default"));
  EXPECT_EQ(actions[2]->text(), QStringLiteral("Headset && <b>Mic</b>")) << "no mnemonic, no markup";
  p.microphoneMenu()->hide();

  // Triggered after the menu hides. The selection changes only once events are drained, as the
  // next two checks show.
  actions[2]->trigger();
  EXPECT_EQ(audioInputs.selectedDeviceUID(), std::nullopt) << "menu items act after the click";
  test::drainEvents();
  EXPECT_EQ(audioInputs.selectedDeviceUID(), std::optional<QString>(QStringLiteral("headset")));
  // The name label shows the raw device name, with a single & and the tags as literal text.
  EXPECT_EQ(p.microphoneNameLabel()->text(), QStringLiteral("Headset & <b>Mic</b>"));

  // A stored device that is gone reads as the default; the stored id stays.
  enumerator.devices.clear();
  // After an empty listing, the label falls back to System Default while the stored id is kept.
  audioInputs.refreshDevices();
  EXPECT_EQ(p.microphoneNameLabel()->text(), QStringLiteral("System Default"));
  EXPECT_EQ(audioInputs.selectedDeviceUID(), std::optional<QString>(QStringLiteral("headset")));

  p.openMicrophoneMenu();
  // With no devices, the menu holds only the default item; choosing it clears the stored selection
  // to nullopt.
  ASSERT_EQ(p.microphoneMenu()->actions().size(), 1);
  p.microphoneMenu()->actions()[0]->trigger();
  p.microphoneMenu()->hide();
  test::drainEvents();
  EXPECT_EQ(audioInputs.selectedDeviceUID(), std::nullopt);
}

TEST_F(PanelFixture, LoginItemRowShowsTheStatusTheSystemReports) {
  struct Case {
    int raw;
    bool on;
    const char* text;
  };
  for (const auto& c : {Case{0, false, "Off"}, Case{1, true, "Enabled"},
                        Case{2, false, "Needs approval in System Settings"}, Case{3, false, "Unavailable"},
                        Case{7, false, "Unavailable"}}) {
    // The raw status 3 and the out-of-range 7 both read as Unavailable.
    EXPECT_EQ(LoginItemSettingsController::rowPresentation(c.raw),
              (LoginItemRowPresentation{c.on, QString::fromUtf8(c.text)}));
  }

  // Set before the panel is built, so the row starts on.
  loginItem.rawStatus = 1;
  auto& p = panel();
  EXPECT_TRUE(p.loginItemSwitch()->isChecked());
  EXPECT_EQ(p.loginItemSubtitle()->text(), QStringLiteral("Enabled"));

  // Clicking an on switch unregisters, then the row shows the status the fake reports afterwards.
  p.loginItemSwitch()->click();
  EXPECT_EQ(loginItem.unregisters, 1);
  EXPECT_FALSE(p.loginItemSwitch()->isChecked());
  EXPECT_EQ(p.loginItemSubtitle()->text(), QStringLiteral("Off"));

  // The system wants the user's approval: the switch goes back off.
  loginItem.statusAfterRegister = 2;
  p.loginItemSwitch()->click();
  // A successful register still leaves the switch off, because the status read afterwards is 2,
  // not 1.
  EXPECT_EQ(loginItem.registers, 1);
  EXPECT_FALSE(p.loginItemSwitch()->isChecked());
  EXPECT_EQ(p.loginItemSubtitle()->text(), QStringLiteral("Needs approval in System Settings"));
}

TEST_F(PanelFixture, LoginItemFailureIsOneLineAndTheSwitchShowsTheRealState) {
  // registerError makes register fail. The panel prints exactly one line to stdout, captured here,
  // and the row shows the status read afterwards: Off.
  loginItem.registerError = QStringLiteral("disk full");
  auto& p = panel();
  testing::internal::CaptureStdout();
  p.loginItemSwitch()->click();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "⚠️ Kestrin: Failed to update login item: disk full\n");
  EXPECT_FALSE(p.loginItemSwitch()->isChecked());
  EXPECT_EQ(p.loginItemSubtitle()->text(), QStringLiteral("Off"));
}

TEST_F(PanelFixture, ShowingThePanelReadsTheLoginItemAndDevicesAgain) {
  auto& p = panel();
  const int statusReads = loginItem.statusReads;
  const int deviceReads = enumerator.listCalls;
  // The status is changed after construction, so the switch can only be on if show() read it
  // again.
  loginItem.rawStatus = 1;
  p.show();
  EXPECT_GT(loginItem.statusReads, statusReads);
  EXPECT_GT(enumerator.listCalls, deviceReads);
  EXPECT_TRUE(p.loginItemSwitch()->isChecked());
}

// name becomes the test's suffix; status and body are the server's answer; subtitle and button are
// the row's expected text once the check ends.
struct UpdateCase {
  const char* name;
  int status;
  QByteArray body;
  const char* subtitle;
  const char* button;
};

class UpdateRow : public PanelFixture, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateRow, ChecksAgainstTheServer) {
  const auto& c = GetParam();
  // The answer is set before the panel exists; the services constructor has already pointed the
  // update base URL at this loopback server.
  server.setResponse(c.status, c.body);
  auto& p = panel();
  EXPECT_EQ(p.updateSubtitle()->text(), QStringLiteral("You're on v1.3.2"));
  EXPECT_EQ(p.updateButton()->text(), QStringLiteral("Check"));

  p.updateButton()->click();
  // Three drain passes let the check start without waiting for the answer, so the row is caught in
  // its Checking... state.
  test::drainEvents(3);
  EXPECT_EQ(p.updateSubtitle()->text(), QStringLiteral("Checking..."));
  EXPECT_FALSE(p.updateButton()->isEnabled()) << "no second check from the row while one runs";

  // A re-enabled button marks the end of the check; the fetcher is given up to 15s.
  ASSERT_TRUE(test::runUntil([&] { return p.updateButton()->isEnabled(); }, 15s));
  EXPECT_EQ(p.updateSubtitle()->text(), QString::fromUtf8(c.subtitle));
  EXPECT_EQ(p.updateButton()->text(), QString::fromUtf8(c.button));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/repos/drembolask/kestrin/releases/latest");
}

// A newer v2.0.0 offers the page. An equal tag, or the older untagged "1.3", reads up to date. A
// file: link, a javascript: link, missing keys, non-JSON and an HTTP 500 all read as a failed
// check, even with a newer tag.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateRow,
    ::testing::Values(
        UpdateCase{"available", 200,
                   R"({"tag_name":"v2.0.0","html_url":"https://example.org/kestrin/releases/v2.0.0"})",
                   "v2.0.0 available", "Open Release Page"},
        UpdateCase{"upToDate", 200, R"({"tag_name":"v1.3.2","html_url":"https://example.org/r/v1.3.2"})",
                   "Up to date", "Check"},
        UpdateCase{"olderTag", 200, R"({"tag_name":"1.3","html_url":"https://example.org/r/1.3"})", "Up to date",
                   "Check"},
        UpdateCase{"notAWebLink", 200, R"({"tag_name":"v9.0.0","html_url":"file:///etc/passwd"})",
                   "Couldn't check for updates", "Check"},
        UpdateCase{"scriptLink", 200, R"j({"tag_name":"v9.0.0","html_url":"javascript:alert(1)"})j",
                   "Couldn't check for updates", "Check"},
        UpdateCase{"missingKeys", 200, R"({"name":"v9"})", "Couldn't check for updates", "Check"},
        UpdateCase{"notJSON", 200, "<html>rate limited</html>", "Couldn't check for updates", "Check"},
        UpdateCase{"serverError", 500, R"({"message":"oops"})", "Couldn't check for updates", "Check"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelFixture, StalledServerFailsAtTheDeadlineAndCheckComesBack) {
  // The server is set so this request gets no answer in time; only the 400ms deadline passed on
  // the panel's first build ends the check.
  server.setDelay(std::nullopt);
  auto& p = panel(400ms);
  p.updateButton()->click();
  test::drainEvents(3);
  EXPECT_EQ(p.updateSubtitle()->text(), QStringLiteral("Checking..."));
  EXPECT_FALSE(p.updateButton()->isEnabled());
  ASSERT_TRUE(test::runUntil([&] { return p.updateButton()->isEnabled(); }, 10s));
  EXPECT_EQ(p.updateSubtitle()->text(), QStringLiteral("Couldn't check for updates"));
  EXPECT_EQ(p.updateButton()->text(), QStringLiteral("Check"));
}

TEST_F(PanelFixture, ReleasePageOpensAndTheRowStays) {
  // The tag has no "v", and the subtitle shows it as given.
  server.setResponse(200, R"({"tag_name":"2.0.0","html_url":"https://example.org/kestrin/releases/2.0.0"})");
  auto& p = panel();
  p.updateButton()->click();
  ASSERT_TRUE(test::runUntil([&] { return p.updateButton()->text() == QStringLiteral("Open Release Page"); }, 15s));
  EXPECT_EQ(p.updateSubtitle()->text(), QStringLiteral("2.0.0 available"));
  // The second press opens html_url through the desktop fake and leaves the row as it was; the
  // server count proves it sent no request.
  p.updateButton()->click();
  test::drainEvents();
  ASSERT_EQ(desktop.openedURLs.size(), 1u);
  EXPECT_EQ(desktop.openedURLs[0], QUrl(QStringLiteral("https://example.org/kestrin/releases/2.0.0")));
  EXPECT_EQ(p.updateSubtitle()->text(), QStringLiteral("2.0.0 available"));
  EXPECT_EQ(server.requests().size(), 1u) << "opening the page checks nothing";
}

TEST_F(PanelFixture, UpdateSubtitleTable) {
  using U = UpdateChecker;
  const QString v = QStringLiteral("v1.3.2");
  // Idle builds its text from the version passed in; Failed passes its own message through
  // unchanged.
  EXPECT_EQ(CompanionPanelView::updateCheckStatusText(U::Idle{}, v), QStringLiteral("You're on v1.3.2"));
  EXPECT_EQ(CompanionPanelView::updateCheckStatusText(U::Checking{}, v), QStringLiteral("Checking..."));
  EXPECT_EQ(CompanionPanelView::updateCheckStatusText(U::UpToDate{QStringLiteral("v1.3.2")}, v),
            QStringLiteral("Up to date"));
  EXPECT_EQ(CompanionPanelView::updateCheckStatusText(U::Failed{QStringLiteral("Couldn't check for updates")}, v),
            QStringLiteral("Couldn't check for updates"));
}

TEST_F(PanelFixture, ButtonsActAfterTheirClick) {
  auto& p = panel();
  // All five presses are queued. Before the drain, neither the history content nor a memory clear
  // has happened.
  p.viewHistoryButton()->click();
  p.openMemoryButton()->click();
  p.clearMemoryButton()->click();
  p.clearMemoryButton()->click();
  static_cast<QAbstractButton*>(p.quitButton())->click();
  EXPECT_EQ(historyContents, 0);
  EXPECT_EQ(companion.memoryClears, 0);
  test::drainEvents();
  // "View" works with the history switch off; the window is made once.
  EXPECT_FALSE(p.historySwitch()->isChecked());
  EXPECT_TRUE(p.historyWindowController().isWindowVisible());
  // A second View press reuses the window, so the content factory count stays at one.
  p.viewHistoryButton()->click();
  test::drainEvents();
  EXPECT_EQ(historyContents, 1);
  EXPECT_EQ(companion.memoryReveals, 1);
  EXPECT_EQ(companion.memoryClears, 2) << "no confirmation, every press clears";
  EXPECT_EQ(quits, 1);
  // Closed so the history window does not stay open past the test.
  p.historyWindowController().window()->close();
}

TEST_F(PanelFixture, ChooseOpensAWindowModalFolderDialogAndCancelChangesNothing) {
  QWidget host;
  auto& p = panel();
  // The panel is parented to a shown host, so a window-modal dialog has a window to block.
  p.setParent(&host);
  host.show();
  p.chooseWorkspaceButton()->click();
  test::drainEvents();
  auto* dialog = p.workspaceDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose Workspace"));
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // Cancelling must leave the workspace key unwritten.
  static_cast<QDialog*>(dialog)->reject();
  test::drainEvents();
  EXPECT_FALSE(defaults.contains(QStringLiteral("selectedWorkspacePath")));

  QTemporaryDir dir;
  // Called directly, it opens a new chooser; accepting with its directory set stores that
  // directory and updates the status row.
  p.chooseWorkspace();
  auto* chooser = qobject_cast<QFileDialog*>(p.workspaceDialog());
  ASSERT_NE(chooser, nullptr);
  chooser->setDirectory(dir.path());
  static_cast<QDialog*>(chooser)->accept();
  test::drainEvents();
  EXPECT_EQ(defaults.stringValue(QStringLiteral("selectedWorkspacePath")), dir.path());
  EXPECT_EQ(p.workspaceStatusLabel()->text(), dir.path());
  // Detaching before host goes out of scope keeps host's destructor from deleting the panel that
  // panel_ still owns.
  p.setParent(nullptr);
}

TEST_F(PanelFixture, PanelIsThreeHundredEightyWide) {
  auto& p = panel();
  // The width is checked after adjustSize; the version is shown with a "v" before the given
  // "1.3.2".
  p.adjustSize();
  EXPECT_EQ(p.width(), 380);
  EXPECT_EQ(p.appVersion(), QStringLiteral("v1.3.2"));
}

}  // namespace
}  // namespace kestrin
