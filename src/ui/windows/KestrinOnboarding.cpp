#include "ui/windows/KestrinOnboarding.h"

#include "platform/system/DefaultsStore.h"

namespace kestrin::KestrinOnboarding {

bool shouldShow(const DefaultsStore& defaults) { return !defaults.boolValue(QString::fromLatin1(kCompletedKey), false); }

void markCompleted(DefaultsStore& defaults) {
  defaults.setBool(QString::fromLatin1(kCompletedKey), true);
  defaults.sync();
}

}  // namespace kestrin::KestrinOnboarding
