#pragma once
// The application delegate: builds the one coordinator when it is made, and when launching has
// finished prints the banner, records the launch, makes the island and the titled windows'
// controllers, starts the coordinator, shows the island and, when needed, onboarding or settings.
// On quit it stops the coordinator and lets the agent go.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/coordinator/CompanionManager.h"
#include "support/Spawn.h"

namespace kestrin {

class AudioInputDeviceStore;
class CompanionManagerCompanionModel;
class DefaultsStore;
class KestrinScreenProviding;
class KestrinToolbarController;

class CompanionAppDelegate final : public QObject {
  Q_OBJECT
 public:
  // What a titled window's controller offers the delegate: showing its window.
  using WindowShower = std::function<void()>;

  // Everything the coordinator and the island run on. `owner` keeps the services alive for the
  // delegate's life; the pointers in `collaborators` point into it.
  struct Services {
    std::shared_ptr<void> owner;
    DefaultsStore* defaults = nullptr;
    CompanionManager::Collaborators collaborators;
    KestrinScreenProviding* screens = nullptr;  // none: the screens Qt knows
    // Runs once launching has finished, before the coordinator starts (the accessibility
    // service's start, the recogniser's prewarm).
    std::function<void()> startAtLaunch;
    // Told the coordinator as soon as it is made (services that ask it for its permissions).
    std::function<void(CompanionManager&)> attachCoordinator;
    // The microphone store the settings window edits; none in tests.
    AudioInputDeviceStore* microphones = nullptr;
  };

  struct Options {
    // None: the real services of this desktop (makeKestrinApplicationServices).
    std::function<Services()> makeServices;
    // The controllers of the settings and onboarding windows, made when launching has finished;
    // each gives back what shows its window. None: that window is not shown.
    std::function<WindowShower(CompanionManager&, const Services&)> makeSettingsWindowController;
    std::function<WindowShower(CompanionManager&, const Services&)> makeOnboardingWindowController;
    // How long quitting waits for the agent's processes to end once their connection is dropped.
    std::chrono::milliseconds agentExitWait{3000};
  };

  CompanionAppDelegate();
  explicit CompanionAppDelegate(Options options, QObject* parent = nullptr);
  ~CompanionAppDelegate() override;

  // The two moments of the application's life the delegate answers.
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Kestrin was launched again while it runs (its desktop entry clicked, the login item): the
  // island shows, and with it onboarding while unfinished, else the settings window. Nothing
  // before launching has finished.
  void applicationShouldHandleReopen();

  CompanionManager& companionManager() { return *companionManager_; }
  // Null before launching has finished.
  KestrinToolbarController* toolbarController() const { return toolbarController_.get(); }
  // Whether the settings or onboarding window has been asked to show (for the launch decision).
  bool hasShownSettings() const { return settingsShows_ > 0; }
  bool hasShownOnboarding() const { return onboardingShows_ > 0; }
  // Set once the launch has decided which titled window, if any, to show.
  bool hasFinishedLaunchWindows() const { return launchWindowsDecided_; }

 signals:
  // The launch decided which titled window to show (also when it showed none).
  void launchWindowsDecided();

 private:
  void showSettingsWindow();
  void showOnboardingWindow();
  void decideLaunchWindows(bool allPermissionsGranted);
  static Task<void> readPermissionsThenDecide(QPointer<CompanionAppDelegate> self, PermissionChecking* checker,
                                              std::stop_token token);

  Options options_;
  Services services_;
  std::unique_ptr<CompanionManager> companionManager_;
  // The three controllers, made when launching has finished.
  WindowShower settingsWindowController_;
  WindowShower onboardingWindowController_;
  std::unique_ptr<CompanionManagerCompanionModel> companionModel_;
  std::unique_ptr<KestrinScreenProviding> qtScreens_;
  std::unique_ptr<KestrinToolbarController> toolbarController_;
  SpawnHandle launchDecision_;
  int settingsShows_ = 0;
  int onboardingShows_ = 0;
  bool launchWindowsDecided_ = false;
  bool terminated_ = false;
};

}  // namespace kestrin
