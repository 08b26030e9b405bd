#pragma once
// The services a settings panel runs on in a test: fakes of the companion, the desktop and the
// sound server, the real stores over them, and a loopback server that answers the update check.

#include <QLabel>
#include <chrono>
#include <memory>

#include "core/update/GitHubLatestReleaseFetcher.h"
#include "support/LoopbackHttpServer.h"
#include "core/stores/WorkspaceSettingsStore.h"
#include "fakes/platform/FakeAudioInputDeviceEnumerator.h"
#include "fakes/platform/FakeDesktopOpener.h"
#include "fakes/ui/FakeSettingsModel.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/Clock.h"
#include "ui/windows/CompanionPanelView.h"
#include "ui/windows/WindowPositionManager.h"
#include "voice/recorder/AudioInputDeviceStore.h"

namespace kestrin::test {

class CompanionPanelTestServices {
 public:
  CompanionPanelTestServices() {
    defaults.setString(SettingsKeys::updateAPIBaseURL.key(), server.baseURL().toString());
  }

  // The services above with the given login item, the system clock and version "1.3.2". The
  // history content and "Quit" count their calls; the update check gives up after fetchDeadline.
  CompanionPanelServices services(LoginItemService& loginItem,
                                  std::chrono::milliseconds fetchDeadline = GitHubLatestReleaseFetcher::defaultDeadline) {
    CompanionPanelServices s;
    s.companion = &companion;
    s.permissions = &permissions;
    s.defaults = &defaults;
    s.workspace = &workspace;
    s.audioInputs = &audioInputs;
    s.loginItem = &loginItem;
    s.desktop = &desktop;
    s.releaseFetcher = std::make_shared<GitHubLatestReleaseFetcher>(defaults, Clock::system(), fetchDeadline);
    s.clock = Clock::system();
    s.makeHistoryContent = [this] {
      ++historyContents;
      return new QLabel(QStringLiteral("history"));
    };
    s.currentVersion = QStringLiteral("1.3.2");
    s.quit = [this] { ++quits; };
    return s;
  }

  MemoryDefaultsStore defaults;
  FakeSettingsModel companion;
  FakeDesktopOpener desktop;
  FakeAudioInputDeviceEnumerator enumerator;
  LoopbackHttpServer server;
  WorkspaceSettingsStore workspace{defaults};
  AudioInputDeviceStore audioInputs{enumerator, defaults};
  WindowPositionManager permissions{desktop, &defaults};
  int historyContents = 0;
  int quits = 0;
};

}  // namespace kestrin::test
