/*
 * Supplies the settings and onboarding windows the delegate asks for through its options.
 * installInto registers two factories that call back into this object. Each factory builds a
 * window bundle behind a shared pointer that the returned shower captures, so the bundle lives as
 * long as the shower. Both bundles share one permission-requests object, made on first use and
 * kept here. Each view is built inside a lambda given to its controller, and that lambda reaches
 * the bundle's own members.
 */
#include "app/KestrinWindows.h"

#include <QApplication>

#include "app/KestrinVersion.h"
#include "core/update/GitHubLatestReleaseFetcher.h"
#include "platform/system/GioDesktopOpener.h"
#include "platform/system/XdgAutostartLoginItem.h"
#include "ui/windows/CompanionManagerSettingsModel.h"
#include "core/stores/ConversationHistoryStore.h"
#include "ui/windows/CompanionPanelView.h"
#include "ui/windows/HistoryView.h"
#include "ui/windows/OnboardingView.h"
#include "ui/windows/OnboardingWindowController.h"
#include "ui/windows/PermissionRowsView.h"
#include "ui/windows/SettingsWindowController.h"
#include "ui/windows/WindowPositionManager.h"

namespace kestrin {

// The permission requests of one launch with the desktop opener they start settings panels through.
struct KestrinLaunchPermissionRequests {
  // permissions is built from desktop, which is declared before it and so is already constructed;
  // swapping the two members would hand it an unbuilt opener.
  explicit KestrinLaunchPermissionRequests(DefaultsStore* defaults) : permissions(desktop, defaults) {}
  GioDesktopOpener desktop;
  WindowPositionManager permissions;
};

namespace {

// What the settings window works through besides the coordinator, kept with its controller.
struct SettingsWindow {
  // The view factory captures this and reads model, history, loginItem and launchRequests whenever
  // it runs. The bundle sits behind a shared pointer and is never moved, so those references hold.
  SettingsWindow(CompanionManager& manager, const CompanionAppDelegate::Services& services,
                 std::shared_ptr<KestrinLaunchPermissionRequests> requests)
      : model(manager),
        launchRequests(std::move(requests)),
        loginItem(QCoreApplication::applicationFilePath()),
        releaseFetcher(std::make_shared<GitHubLatestReleaseFetcher>(*services.defaults)) {
    // Service pointers are copied out so the view factory never refers to services, which is only
    // borrowed for construction.
    DefaultsStore* defaults = services.defaults;
    WorkspaceSettingsStore* workspace = services.collaborators.workspaceSettingsStore;
    AudioInputDeviceStore* microphones = services.microphones;
    KestrinAnalyticsCapturing* analytics = services.collaborators.analytics;
    controller = std::make_unique<SettingsWindowController>(
        [this, defaults, workspace, microphones, analytics] {
          CompanionPanelServices s;
          s.companion = &model;
          s.permissions = &launchRequests->permissions;
          s.defaults = defaults;
          s.workspace = workspace;
          s.audioInputs = microphones;
          s.loginItem = &loginItem;
          s.desktop = &launchRequests->desktop;
          s.releaseFetcher = releaseFetcher;
          s.analytics = analytics;
          s.clock = Clock::system();
          s.currentVersion = QString::fromUtf8(kKestrinShortVersion);
          // Quit goes through QApplication::quit, so it ends the event loop as any other quit
          // does.
          s.quit = [] { QApplication::quit(); };
          // Every history page gets a new view over this bundle's single history store.
          s.makeHistoryContent = [this] { return new HistoryView(history); };
          return new CompanionPanelView(std::move(s));
        },
        analytics);
  }

  CompanionManagerSettingsModel model;
  ConversationHistoryStore history;  // the file the coordinator appends to, in the default folder
  std::shared_ptr<KestrinLaunchPermissionRequests> launchRequests;
  XdgAutostartLoginItem loginItem;
  std::shared_ptr<GitHubLatestReleaseFetcher> releaseFetcher;
  std::unique_ptr<SettingsWindowController> controller;
};

// The onboarding pages with the permission rows the settings window shows too.
struct OnboardingWindow {
  OnboardingWindow(CompanionManager& manager, const CompanionAppDelegate::Services& services,
                   std::shared_ptr<KestrinLaunchPermissionRequests> requests)
      : model(manager), launchRequests(std::move(requests)) {
    DefaultsStore* defaults = services.defaults;
    WorkspaceSettingsStore* workspace = services.collaborators.workspaceSettingsStore;
    KestrinAnalyticsCapturing* analytics = services.collaborators.analytics;
    CompanionManager* coordinator = &manager;
    controller = std::make_unique<OnboardingWindowController>(
        [this, coordinator, defaults, workspace, analytics](std::function<void()> closeWindow) -> QWidget* {
          OnboardingViewOptions options;
          options.analytics = analytics;
          // The rows are built over the same permission manager the settings window uses, through
          // the shared launch requests.
          options.makePermissionRows = [this](QWidget* parent) -> QWidget* {
            return new PermissionRowsView(model, launchRequests->permissions, parent);
          };
          // The workspace and defaults pointers are dereferenced here; makeOnboardingWindow has
          // already declined to build when either is null.
          return new OnboardingView(*coordinator, *workspace, *defaults, std::move(closeWindow), std::move(options));
        },
        analytics);
  }

  CompanionManagerSettingsModel model;
  std::shared_ptr<KestrinLaunchPermissionRequests> launchRequests;
  std::unique_ptr<OnboardingWindowController> controller;
};

}  // namespace

KestrinTitledWindows::KestrinTitledWindows() = default;
KestrinTitledWindows::~KestrinTitledWindows() = default;

std::shared_ptr<KestrinLaunchPermissionRequests> KestrinTitledWindows::permissionRequests(
    const CompanionAppDelegate::Services& services) {
  // Made on the first request and reused afterwards. Whichever window comes first, settings and
  // onboarding then share one opener and one permission manager.
  if (!permissions_) permissions_ = std::make_shared<KestrinLaunchPermissionRequests>(services.defaults);
  return permissions_;
}

CompanionAppDelegate::WindowShower KestrinTitledWindows::makeOnboardingWindow(
    CompanionManager& manager, const CompanionAppDelegate::Services& services) {
  // Returns an empty shower, with no window built, when the defaults or workspace store is
  // missing, because the onboarding view dereferences both.
  if (!services.defaults || !services.collaborators.workspaceSettingsStore) return {};
  auto window = std::make_shared<OnboardingWindow>(manager, services, permissionRequests(services));
  // The shower holds the bundle, so every call shows the same controller rather than building
  // another window.
  return [window] { window->controller->show(); };
}

CompanionAppDelegate::WindowShower KestrinTitledWindows::makeSettingsWindow(
    CompanionManager& manager, const CompanionAppDelegate::Services& services) {
  // Settings needs defaults because the release fetcher is built over it; the workspace store may
  // be null here.
  if (!services.defaults) return {};
  auto window = std::make_shared<SettingsWindow>(manager, services, permissionRequests(services));
  return [window] { window->controller->show(); };
}

void KestrinTitledWindows::installInto(CompanionAppDelegate::Options& options) {
  // Both factories capture this, so this object must outlive the options and anything they are
  // copied into.
  options.makeSettingsWindowController = [this](CompanionManager& manager,
                                                const CompanionAppDelegate::Services& services) {
    return makeSettingsWindow(manager, services);
  };
  options.makeOnboardingWindowController = [this](CompanionManager& manager,
                                                  const CompanionAppDelegate::Services& services) {
    return makeOnboardingWindow(manager, services);
  };
}

}  // namespace kestrin
