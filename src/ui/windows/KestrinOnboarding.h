#pragma once
// Whether the welcome window still has to be shown: the onboardingCompleted setting,
// read at launch by the delegate and set by the onboarding view once the user finishes it; nothing
// sets it back.

namespace kestrin {

class DefaultsStore;

namespace KestrinOnboarding {

// True while the setting is false or absent.
bool shouldShow(const DefaultsStore& defaults);
// Sets the setting and writes it out at once, so a crash right after finishing keeps it.
void markCompleted(DefaultsStore& defaults);

}  // namespace KestrinOnboarding

}  // namespace kestrin
