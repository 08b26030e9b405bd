#pragma once
// The titled windows the delegate shows at launch, with what their content works through: the
// settings window (permission rows, workspace, microphone, login item, update check, history) and
// onboarding. The factory
// gives back what shows the window; the window is made on the first show.

#include "app/CompanionAppDelegate.h"

namespace kestrin {

CompanionAppDelegate::WindowShower makeKestrinSettingsWindow(CompanionManager& manager,
                                                             const CompanionAppDelegate::Services& services);
// Onboarding: the three pages, with the settings window's permission rows on the second.
CompanionAppDelegate::WindowShower makeKestrinOnboardingWindow(CompanionManager& manager,
                                                               const CompanionAppDelegate::Services& services);

}  // namespace kestrin
