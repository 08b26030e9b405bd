#include "ui/windows/OnboardingWindowController.h"

#include <QPointer>
#include <QWidget>

#include "core/analytics/KestrinAnalyticsCapturing.h"

namespace kestrin {

namespace {

std::function<QWidget*()> boundFactory(OnboardingWindowController::ContentFactory make,
                                       OnboardingWindowController* controller) {
  return [make = std::move(make), guard = QPointer<OnboardingWindowController>(controller)]() -> QWidget* {
    if (!make) return nullptr;
    // The content may outlive nothing of ours: it closes the window only while the controller is there.
    return make([guard] {
      if (guard) guard->closeWindow();
    });
  };
}

}  // namespace

OnboardingWindowController::OnboardingWindowController(ContentFactory makeContent,
                                                       KestrinAnalyticsCapturing* analytics, QObject* parent)
    : TitledWindowController(Options{QString::fromLatin1(kTitle), {}, true, {}}, parent), analytics_(analytics) {
  // The factory needs this controller, so it is bound once the base is made.
  setContentFactory(boundFactory(std::move(makeContent), this));
}

void OnboardingWindowController::closeWindow() {
  if (window()) window()->close();
}

void OnboardingWindowController::didShow() {
  if (hasCapturedStart_) return;
  hasCapturedStart_ = true;
  if (analytics_) analytics_->capture(KestrinAnalyticsEvent::Plain::onboardingStarted);
}

}  // namespace kestrin
