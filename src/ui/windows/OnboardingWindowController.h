#pragma once
// The "Welcome to Kestrin" window: the onboarding content in a window that follows its size.
// The first show() of the process records "onboarding_started"; later ones record nothing.

#include "ui/windows/TitledWindowController.h"

namespace kestrin {

class KestrinAnalyticsCapturing;

class OnboardingWindowController final : public TitledWindowController {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Welcome to Kestrin";

  // Builds the onboarding content on the first show(); the function it is handed closes the
  // window (the content calls it when the user finishes).
  using ContentFactory = std::function<QWidget*(std::function<void()> closeWindow)>;

  // analytics may be null (events are dropped); it must outlive the controller.
  OnboardingWindowController(ContentFactory makeContent, KestrinAnalyticsCapturing* analytics,
                             QObject* parent = nullptr);

  bool hasCapturedStart() const { return hasCapturedStart_; }
  // Closes the window when there is one.
  void closeWindow();

 protected:
  void didShow() override;

 private:
  KestrinAnalyticsCapturing* analytics_;
  bool hasCapturedStart_ = false;
};

}  // namespace kestrin
