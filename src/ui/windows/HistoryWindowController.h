#pragma once
// The "Kestrin History" window: the history content in a 560 x 480 window that cannot be
// resized. The settings content owns it and shows it from its "View" button.

#include "ui/windows/TitledWindowController.h"

namespace kestrin {

class HistoryWindowController final : public TitledWindowController {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Kestrin History";
  static constexpr QSize kContentSize{560, 480};

  // makeContent builds the history content (over its own history store) on the first show().
  explicit HistoryWindowController(std::function<QWidget*()> makeContent, QObject* parent = nullptr);
};

}  // namespace kestrin
