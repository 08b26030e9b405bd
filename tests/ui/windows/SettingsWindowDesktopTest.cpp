// The settings window on the real X server beside the island: its content with the permission
// rows missing and granted (screenshots in test-artifacts/ of the build folder), the window
// following the content when a row appears, a real click on a switch writing its setting and on
// the login switch writing the autostart entry, and closing every titled window through the
// window manager's close message leaving the application and the island running.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "support/X11TestScreen.h"
#include "fakes/ui/FakeCompanionModel.h"
#include "ui/windows/CompanionPanelTestServices.h"
#include "platform/system/XdgAutostartLoginItem.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/windows/CompanionPanelView.h"
#include "ui/windows/ElidedTextLabel.h"
#include "ui/windows/HistoryWindowController.h"
#include "ui/windows/KestrinPanelControls.h"
#include "ui/windows/PermissionRowsView.h"
#include "ui/windows/SettingsWindowController.h"
#include "ui/windows/WindowPositionManager.h"
#include "voice/recorder/AudioInputDeviceStore.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::wait;

void save(const QImage& image, const QString& name) { test::saveArtifact(image, QStringLiteral("test-artifacts"), name); }

QImage grabWidget(QWidget* w) {
  return test::grabRoot(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// The window manager has framed the window and Qt has heard where: its frame is known, and where
// Qt places the window's content is where the X server has it. Until then pos() is not the
// frame's place yet.
bool placedByTheWindowManager(QWidget* window) {
  QWindow* handle = window->windowHandle();
  if (!handle || !handle->isExposed() || handle->frameMargins().isNull()) return false;
  xcb_connection_t* c = test::connection();
  auto* reply = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(handle->winId()), test::root(), 0, 0), nullptr);
  if (!reply) return false;
  const QPoint onServer(reply->dst_x, reply->dst_y);
  std::free(reply);
  return onServer == window->geometry().topLeft();
}

// What a window manager sends when the user presses a window's close button.
void sendDeleteWindow(QWidget* window) {
  xcb_connection_t* c = test::connection();
  const auto atom = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

TEST(SettingsWindowDesktopTest, SettingsBesideTheIsland) {
  test::CompanionPanelTestServices services;
  MemoryDefaultsStore& defaults = services.defaults;
  test::FakeSettingsModel& companion = services.companion;
  test::FakeDesktopOpener& desktop = services.desktop;
  services.enumerator.devices = {{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")}};
  WorkspaceSettingsStore& workspace = services.workspace;
  QTemporaryDir config;
  XdgAutostartLoginItem loginItem(QCoreApplication::applicationFilePath(), config.filePath(QStringLiteral("autostart")));
  workspace.setSelectedWorkspacePath(QStringLiteral("/usr/share/doc"));
  test::LoopbackHttpServer& releases = services.server;
  releases.setResponse(200, R"({"tag_name":"v2.0.0","html_url":"https://example.org/kestrin/releases/v2.0.0"})");
  releases.setDelay(800ms);

  test::FakeCompanionModel island;
  KestrinQtScreenProvider screens;
  KestrinToolbarController toolbar(island, screens, Clock::system());
  toolbar.show();

  CompanionPanelView* panel = nullptr;
  SettingsWindowController settings(
      [&] {
        panel = new CompanionPanelView(services.services(loginItem));
        return panel;
      },
      nullptr);
  settings.show();
  QWidget* window = settings.window();
  ASSERT_TRUE(test::runUntil([&] { return placedByTheWindowManager(window); }, 30s));
  ASSERT_EQ(window->width(), 380);
  const int heightWithThreeRows = window->height();
  const QPoint topLeft = window->pos();
  save(grabWidget(window), QStringLiteral("settings-window-permissions-missing.png"));

  // Granted: the Screen Content row appears and the window grows downwards.
  companion.setAll(true, true, true, true);
  ASSERT_TRUE(test::runUntil([&] { return window->height() > heightWithThreeRows; }, 3s));
  EXPECT_EQ(window->pos(), topLeft);
  wait(400ms);
  save(grabWidget(window), QStringLiteral("settings-window-permissions-granted.png"));

  // Screen Recording granted, Screen Content not yet: four rows, one Grant.
  companion.setAll(false, true, true, false);
  wait(400ms);
  save(grabWidget(panel->permissionRows()), QStringLiteral("settings-permission-rows-mixed.png"));

  // Microphone's Grant with no sound settings installed: how to grant it, over the window.
  test::clickAt(centreOf(panel->permissionRows()->grantButton(PermissionRowsView::microphone)));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(test::runUntil(
      [&] {
        box = window->findChild<QMessageBox*>(QStringLiteral("permissionGuidance"));
        return box && box->windowHandle() && box->windowHandle()->isExposed();
      },
      3s));
  wait(400ms);
  save(grabWidget(box), QStringLiteral("settings-permission-guidance.png"));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  box->accept();
  test::drainEvents();

  // A real click on the read-back switch writes its setting.
  test::clickAt(centreOf(panel->readBackSwitch()));
  ASSERT_TRUE(test::runUntil([&] { return defaults.boolValue(QStringLiteral("KestrinReadBackFullResponses")); }, 3s));
  EXPECT_TRUE(panel->readBackSwitch()->isChecked());

  // And on the login switch, the autostart entry.
  test::clickAt(centreOf(panel->loginItemSwitch()));
  ASSERT_TRUE(test::runUntil([&] { return QFile::exists(loginItem.entryPath()); }, 3s));
  ASSERT_TRUE(test::runUntil([&] { return panel->loginItemSwitch()->isChecked(); }, 3s));
  wait(300ms);
  save(grabWidget(window), QStringLiteral("settings-window-switches-on.png"));
  test::clickAt(centreOf(panel->loginItemSwitch()));
  ASSERT_TRUE(test::runUntil([&] { return !QFile::exists(loginItem.entryPath()); }, 3s));

  // Dragged by its background (the empty end of the header), the window follows the pointer.
  {
    const QPoint before = window->pos();
    const QPoint grip = window->mapToGlobal(QPoint(300, 22));
    test::xdotool({QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
                   QStringLiteral("mousedown"), QStringLiteral("1")});
    wait(150ms);
    for (int step = 1; step <= 5; ++step) {
      test::xdotool({QStringLiteral("mousemove"), QString::number(grip.x() + 20 * step),
                     QString::number(grip.y() + 12 * step)});
      wait(40ms);
    }
    test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(test::runUntil([&] { return window->pos() != before; }, 3s)) << "the window did not move";
    wait(200ms);
    EXPECT_NEAR(window->pos().x() - before.x(), 100, 6);
    EXPECT_NEAR(window->pos().y() - before.y(), 60, 6);
  }

  // "Check": "Checking..." with the button faint, then the newer release and its page.
  test::clickAt(centreOf(panel->updateButton()));
  ASSERT_TRUE(test::runUntil([&] { return !panel->updateButton()->isEnabled(); }, 3s));
  wait(200ms);
  const QRect general(panel->mapToGlobal(QPoint(0, 0)), QSize(380, 280));
  save(test::grabRoot(general), QStringLiteral("settings-update-checking.png"));
  ASSERT_TRUE(test::runUntil([&] { return panel->updateButton()->isEnabled(); }, 10s));
  wait(300ms);
  save(test::grabRoot(general), QStringLiteral("settings-update-available.png"));
  test::clickAt(centreOf(panel->updateButton()));
  ASSERT_TRUE(test::runUntil([&] { return !desktop.openedURLs.empty(); }, 3s));
  EXPECT_EQ(desktop.openedURLs[0], QUrl(QStringLiteral("https://example.org/kestrin/releases/v2.0.0")));

  // The history window from "View", then both closed as the window manager closes them.
  test::clickAt(centreOf(panel->viewHistoryButton()));
  ASSERT_TRUE(test::runUntil([&] { return panel->historyWindowController().isWindowVisible(); }, 3s));
  QWidget* history = panel->historyWindowController().window();
  ASSERT_TRUE(test::runUntil([&] { return history->windowHandle()->isExposed(); }, 3s));

  // A folder deleted while the settings window was in the background reads as missing once the
  // window is active again.
  {
    QTemporaryDir parent;
    const QString project = parent.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(project));
    workspace.setSelectedWorkspacePath(project);
    ASSERT_EQ(panel->workspaceStatusLabel()->text(), project);
    ASSERT_TRUE(test::runUntil([&] { return history->isActiveWindow(); }, 3s));
    ASSERT_TRUE(QDir(project).removeRecursively());
    // The history window may cover it: the window manager brings it back, as a click on its entry would.
    test::xdotool({QStringLiteral("windowactivate"), QString::number(window->winId())});
    ASSERT_TRUE(test::runUntil(
        [&] { return panel->workspaceStatusLabel()->text() == QStringLiteral("Missing folder: ") + project; },
        3s))
        << "settings active " << window->isActiveWindow() << ", history active " << history->isActiveWindow()
        << ", label " << panel->workspaceStatusLabel()->text().toStdString();
    EXPECT_FALSE(panel->openWorkspaceButton()->isEnabled());
  }
  bool quitting = false;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    sendDeleteWindow(history);
    sendDeleteWindow(window);
  });
  QTimer::singleShot(1500, &loop, [&] { loop.exit(7); });
  EXPECT_EQ(loop.exec(), 7) << "the application quit when its windows closed";
  EXPECT_FALSE(quitting);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(history->isVisible());
  EXPECT_TRUE(toolbar.window()->isVisible()) << "the island stays";

  // The same window comes back.
  settings.show();
  ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }, 3s));
  EXPECT_EQ(settings.window(), window);
}

}  // namespace
}  // namespace kestrin
