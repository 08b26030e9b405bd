/*
 * Drives the application's lifecycle around a single CompanionManager. The constructor builds the
 * services and the coordinator without starting anything. applicationDidFinishLaunching builds the
 * window controllers, the model and the toolbar in that order, starts the coordinator, and then
 * picks the titled window to show, either at once for onboarding or after an async permission
 * read. applicationWillTerminate stops the coordinator and briefly pumps events while child
 * processes are reaped. The destructor tears down the objects in reverse order of dependency.
 */
#include "app/CompanionAppDelegate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QVariantMap>

#include "app/KestrinApplicationServices.h"
#include "app/KestrinVersion.h"
#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "core/analytics/KestrinAnalyticsEvent.h"
#include "platform/permissions/PermissionChecking.h"
#include "platform/process/ChildProcess.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"
#include "support/ConsoleLine.h"
#include "ui/CompanionManagerCompanionModel.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/island/KestrinToolbarController.h"
#include "ui/island/KestrinToolbarView.h"
#include "ui/windows/KestrinOnboarding.h"

namespace kestrin {

namespace {

// An empty or whitespace-only version constant is shown as "unknown".
QString shortVersion() {
  const QString version = QString::fromUtf8(kKestrinShortVersion).trimmed();
  return version.isEmpty() ? QStringLiteral("unknown") : version;
}

}  // namespace

CompanionAppDelegate::CompanionAppDelegate() : CompanionAppDelegate(Options()) {}

CompanionAppDelegate::CompanionAppDelegate(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Options can inject services in place of the real desktop services; the coordinator is built
  // from their collaborators either way.
  services_ = options_.makeServices ? options_.makeServices() : makeKestrinApplicationServices();
  // Nothing starts here: the coordinator only holds its collaborators until launching finishes.
  companionManager_ = std::make_unique<CompanionManager>(services_.collaborators);
  if (services_.attachCoordinator) services_.attachCoordinator(*companionManager_);
}

CompanionAppDelegate::~CompanionAppDelegate() {
  // Cancel first: the permission read holds a QPointer to this object, and a QPointer is only
  // cleared by QObject's own destructor, which runs after this body.
  launchDecision_.cancel();
  // The windows go before the coordinator they read.
  toolbarController_.reset();
  companionModel_.reset();
  settingsWindowController_ = nullptr;
  onboardingWindowController_ = nullptr;
  companionManager_.reset();
  // Work still suspended (an agent connection's reader after the last turn, the services' own
  // starts) holds the executor and the tools, which use the services: it goes while they are
  // still there, not after.
  destroyAllSpawned();
}

void CompanionAppDelegate::applicationDidFinishLaunching() {
  ConsoleLine::print("🎯 Kestrin: Starting...");
  ConsoleLine::print("🎯 Kestrin: Version " + shortVersion().toStdString());
  if (services_.defaults) {
    services_.defaults->registerDefaults(
        QVariantMap{{SettingsKeys::initialToolTipDelay.key(), SettingsKeys::initialToolTipDelay.fallback}});
  }
  if (services_.collaborators.analytics) {
    services_.collaborators.analytics->capture(KestrinAnalyticsEvent::Plain::appLaunched);
  }
  if (services_.startAtLaunch) services_.startAtLaunch();

  CompanionManager& manager = *companionManager_;
  if (options_.makeSettingsWindowController) {
    settingsWindowController_ = options_.makeSettingsWindowController(manager, services_);
  }
  if (options_.makeOnboardingWindowController) {
    onboardingWindowController_ = options_.makeOnboardingWindowController(manager, services_);
  }
  companionModel_ = std::make_unique<CompanionManagerCompanionModel>(manager);
  KestrinScreenProviding* screens = services_.screens;
  if (!screens) {
    qtScreens_ = std::make_unique<KestrinQtScreenProvider>();
    screens = qtScreens_.get();
  }
  // Without an injected clock, the toolbar uses the system clock.
  Clock& clock = services_.collaborators.clock ? *services_.collaborators.clock : Clock::system();
  toolbarController_ = std::make_unique<KestrinToolbarController>(*companionModel_, *screens, ClockHandle(clock),
                                                                  services_.collaborators.analytics);
  // The settings callback lives inside the toolbar controller, so it checks that the delegate
  // still exists before calling into it.
  QPointer<CompanionAppDelegate> self(this);
  toolbarController_->onOpenSettings = [self] {
    if (!self) return;
    if (self->toolbarController_) self->toolbarController_->setExpanded(false);
    self->showSettingsWindow();
  };

  manager.start();
  toolbarController_->show();

  // With no defaults store, onboarding is shown. Passing true records the decision without also
  // opening settings.
  if (!services_.defaults || KestrinOnboarding::shouldShow(*services_.defaults)) {
    showOnboardingWindow();
    decideLaunchWindows(true);
    return;
  }
  // The checks here answer asynchronously: the choice waits for a fresh read of them.
  std::stop_source source;
  // The stop source is kept with the spawn handle, so both termination and the destructor can
  // cancel the read.
  launchDecision_ = spawn(readPermissionsThenDecide(self, services_.collaborators.permissions, source.get_token()),
                          source);
}

// The three checks run one after another, and the token is checked after each await. Settings
// opens unless all three checks and the coordinator's screen-content check pass; with screen
// recording refused, granted is false and settings opens. With no checker, granted stays false.
Task<void> CompanionAppDelegate::readPermissionsThenDecide(QPointer<CompanionAppDelegate> self,
                                                           PermissionChecking* checker, std::stop_token token) {
  bool granted = false;
  if (checker) {
    const bool accessibility = co_await checker->hasAccessibilityPermission(token);
    if (token.stop_requested()) co_return;
    const bool screen = co_await checker->hasScreenRecordingPermission(token);
    if (token.stop_requested()) co_return;
    const bool microphone = co_await checker->hasMicrophonePermission(token);
    if (token.stop_requested() || !self) co_return;
    granted = accessibility && screen && microphone && self->companionManager_->hasScreenContentPermission();
  }
  if (!self) co_return;
  self->decideLaunchWindows(granted);
}

void CompanionAppDelegate::decideLaunchWindows(bool allPermissionsGranted) {
  // The decision is made only once, so a late or repeated call neither reopens settings nor emits
  // the signal again.
  if (launchWindowsDecided_) return;
  if (!allPermissionsGranted) showSettingsWindow();
  launchWindowsDecided_ = true;
  emit launchWindowsDecided();
}

void CompanionAppDelegate::showSettingsWindow() {
  // The count goes up even without a controller, so hasShownSettings reports the request itself.
  ++settingsShows_;
  if (settingsWindowController_) settingsWindowController_();
}

void CompanionAppDelegate::showOnboardingWindow() {
  ++onboardingShows_;
  if (onboardingWindowController_) onboardingWindowController_();
}

void CompanionAppDelegate::applicationShouldHandleReopen() {
  // Nothing happens before launch, when there is no toolbar yet, or after termination.
  if (!toolbarController_ || terminated_) return;
  toolbarController_->show();
  if (!services_.defaults || KestrinOnboarding::shouldShow(*services_.defaults)) {
    showOnboardingWindow();
  } else {
    showSettingsWindow();
  }
}

void CompanionAppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  launchDecision_.cancel();
  // The agent's processes would outlive the application: their connection is dropped, which
  // closes their input and asks them to end, and quitting waits a moment for them.
  const bool hadAgent = companionManager_->hasLiveCodexAppServerTransport();
  if (hadAgent) companionManager_->sharedCodexAppServerExecutor().invalidateSession();
  companionManager_->stop();
  if (hadAgent || ChildProcess::childrenBeingReaped() > 0) {
    QDeadlineTimer deadline(options_.agentExitWait);
    // Events are processed for at most 20 ms at a time, so the reaping can advance. With the
    // default wait the loop ends after about 3 s at most, or sooner once no children are left.
    while (ChildProcess::childrenBeingReaped() > 0 && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
  }
}

}  // namespace kestrin
