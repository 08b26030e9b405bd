#pragma once
// Whether the welcome window still has to be shown: the "hasCompletedKestrinOnboarding" setting,
// read at launch and set once the user finishes it. Nothing sets it back.

namespace kestrin {

class DefaultsStore;

namespace KestrinOnboarding {

inline constexpr const char* kCompletedKey = "hasCompletedKestrinOnboarding";

// True while the setting is false or absent.
bool shouldShow(const DefaultsStore& defaults);
void markCompleted(DefaultsStore& defaults);

}  // namespace KestrinOnboarding

}  // namespace kestrin
