#pragma once
// The titled windows the delegate shows at launch, with what their content works through: the
// settings window (permission rows, workspace, microphone, login item, update check, history) and
// onboarding. Each factory gives back what shows its window; the window is made on the first show.
// Both windows of one launch share the permission requests, so "the first Grant explains, later
// Grants open the settings" holds for the launch, whichever window the Grant is in.

#include <memory>

#include "app/CompanionAppDelegate.h"

namespace kestrin {

struct KestrinLaunchPermissionRequests;

class KestrinTitledWindows {
 public:
  KestrinTitledWindows();
  ~KestrinTitledWindows();

  CompanionAppDelegate::WindowShower makeSettingsWindow(CompanionManager& manager,
                                                        const CompanionAppDelegate::Services& services);
  // Onboarding: the three pages, with the settings window's permission rows on the second.
  CompanionAppDelegate::WindowShower makeOnboardingWindow(CompanionManager& manager,
                                                          const CompanionAppDelegate::Services& services);

  // Both factories bound to this object, for the delegate's options.
  void installInto(CompanionAppDelegate::Options& options);

 private:
  std::shared_ptr<KestrinLaunchPermissionRequests> permissionRequests(const CompanionAppDelegate::Services& services);

  std::shared_ptr<KestrinLaunchPermissionRequests> permissions_;
};

}  // namespace kestrin
