#pragma once
// Carries out the agent's element actions and text updates through libatspi, and says in AX error
// numbers why one failed: a missing action or interface on an element that has gone is reported
// as the element being gone. Worker thread only.

#include <atspi/atspi.h>

#include <sys/types.h>

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/accessibility/DesktopElementAction.h"

namespace kestrin {

class AtspiElementActions {
 public:
  // Asks the window manager to activate the window of process pid with this title; true when a
  // matching window was found and asked.
  using WindowActivator = std::function<bool(pid_t pid, const QString& title)>;
  void setWindowActivator(WindowActivator activator) { activateWindow_ = std::move(activator); }

  int perform(AtspiAccessible* obj, DesktopElementAction action);
  int setText(AtspiAccessible* obj, const QString& value, DesktopSetTextMode mode);

 private:
  int performOn(AtspiAccessible* obj, DesktopElementAction action);
  int select(AtspiAccessible* obj);
  // The toolkit behind the element's application, asked once per application.
  QString toolkitOf(AtspiAccessible* obj);

  std::unordered_map<std::string, QString> toolkitByBus_;
  WindowActivator activateWindow_;
};

}  // namespace kestrin
