/*
 * Keeps the onboarding-completed flag in the defaults store; the welcome window shows only while
 * the flag is unset or false.
 */
#include "ui/windows/KestrinOnboarding.h"

#include "platform/system/DefaultsStore.h"
#include "platform/system/SettingsKeys.h"

namespace kestrin::KestrinOnboarding {

bool shouldShow(const DefaultsStore& defaults) { return !defaults.read(SettingsKeys::onboardingCompleted); }

void markCompleted(DefaultsStore& defaults) {
  defaults.write(SettingsKeys::onboardingCompleted, true);
  defaults.sync();
}

}  // namespace kestrin::KestrinOnboarding
