#pragma once
// The "Kestrin Settings" window: the settings content in a window that follows its size. Every
// show() records "settings_panel_opened".

#include "ui/windows/TitledWindowController.h"

namespace kestrin {

class KestrinAnalyticsCapturing;

class SettingsWindowController final : public TitledWindowController {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Kestrin Settings";

  // makeContent builds the settings content (a CompanionPanelView) on the first show().
  // analytics may be null (events are dropped); it must outlive the controller.
  SettingsWindowController(std::function<QWidget*()> makeContent, KestrinAnalyticsCapturing* analytics,
                           QObject* parent = nullptr);

 protected:
  void didShow() override;

 private:
  KestrinAnalyticsCapturing* analytics_;
};

}  // namespace kestrin
