#pragma once
// Finds the focused element of an application, asking it once to expose its accessibility tree
// when it answers that it has none (a toolkit that only builds its tree once someone listens).

#include <QtGlobal>
#include <memory>
#include <stop_token>

#include "platform/accessibility/DesktopTextFields.h"
#include "support/ClockHandle.h"
#include "support/Task.h"

namespace kestrin {

class AXAccessibilityWaker final {
 public:
  // The focused element of the active window, which must be the process's; the status is the
  // lookup's error number.
  static Task<DesktopFocusedField> focusedElement(std::shared_ptr<DesktopTextFields> fields, qint64 processID,
                                                  std::stop_token token);
  // Asks the application to expose its tree; the error number of the request, which callers ignore.
  static Task<int> wake(std::shared_ptr<DesktopTextFields> fields, qint64 processID, std::stop_token token);
  // True for the two answers an application without a tree gives: no value, cannot complete.
  static bool isWakeable(int status);
  // The lookup; when it finds no element for a wakeable reason, wake, and look once more at once.
  static Task<DesktopFocusedField> focusedElementWakingImmediately(std::shared_ptr<DesktopTextFields> fields,
                                                                   qint64 processID, std::stop_token token);
  // The same with 150 ms between the wake and the second lookup (a stopped token cuts the wait).
  static Task<DesktopFocusedField> focusedElementWakingIfNeeded(std::shared_ptr<DesktopTextFields> fields,
                                                                ClockHandle clock, qint64 processID,
                                                                std::stop_token token);

  static constexpr std::chrono::milliseconds kWakeWait{150};
};

}  // namespace kestrin
