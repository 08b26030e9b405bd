#pragma once
// Whether the welcome window still has to be shown: the "hasCompletedKestrinOnboarding" setting,
// read at launch by the delegate and set by the onboarding view once the user finishes it. This is
// the one place the key is spelt; nothing sets it back.

namespace kestrin {

class DefaultsStore;

namespace KestrinOnboarding {

inline constexpr const char* kCompletedKey = "hasCompletedKestrinOnboarding";

// True while the setting is false or absent.
bool shouldShow(const DefaultsStore& defaults);
// Sets the setting and writes it out at once, so a crash right after finishing keeps it.
void markCompleted(DefaultsStore& defaults);

}  // namespace KestrinOnboarding

}  // namespace kestrin
