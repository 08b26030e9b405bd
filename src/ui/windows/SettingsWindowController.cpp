/*
 * Hands the title and content factory to a size-following titled window and records one analytics
 * event per show.
 */
#include "ui/windows/SettingsWindowController.h"

#include "core/analytics/KestrinAnalyticsCapturing.h"

namespace kestrin {

SettingsWindowController::SettingsWindowController(std::function<QWidget*()> makeContent,
                                                   KestrinAnalyticsCapturing* analytics, QObject* parent)
    : TitledWindowController(Options{QString::fromLatin1(kTitle), std::move(makeContent), true, {}}, parent),
      analytics_(analytics) {}

void SettingsWindowController::didShow() {
  // No once-only flag here: every show, repeated or not, records again; a null analytics drops it.
  if (analytics_) analytics_->capture(KestrinAnalyticsEvent::Plain::settingsPanelOpened);
}

}  // namespace kestrin
