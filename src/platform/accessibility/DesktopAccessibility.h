#pragma once
// The accessibility service as the desktop executor sees it from the main thread: applications
// are read into snapshot trees and elements are named by opaque references, never by the
// platform's own objects. Failed calls report an AX error number (0 is success).

#include <QString>
#include <optional>
#include <stop_token>

#include "platform/accessibility/DesktopElementAction.h"
#include "platform/accessibility/DesktopTreeWalk.h"
#include "support/Task.h"

namespace kestrin {

struct DesktopApplicationRead {
  enum class Status { ok, appNotFound, cancelled };
  Status status = Status::ok;
  DesktopTreeWalk walk;
};

class DesktopAccessibility {
 public:
  virtual ~DesktopAccessibility() = default;

  // Walks the first running application whose name contains appName (any case), or, without a
  // name, the frontmost application that is not Kestrin itself.
  virtual Task<DesktopApplicationRead> readApplication(std::optional<QString> appName, std::stop_token token) = 0;
  // The element that holds the keyboard focus right now, in whichever application that is.
  virtual Task<std::optional<DesktopElementRef>> focusedElement(std::stop_token token) = 0;
  virtual Task<std::optional<DesktopRect>> frame(DesktopElementRef element, std::stop_token token) = 0;
  virtual Task<int> perform(DesktopElementRef element, DesktopElementAction action, std::stop_token token) = 0;
  virtual Task<int> setText(DesktopElementRef element, QString text, DesktopSetTextMode mode,
                            std::stop_token token) = 0;
  // The element's whole text as it holds it now; nothing when it has no text or cannot be read.
  virtual Task<std::optional<QString>> text(DesktopElementRef element, std::stop_token token) = 0;
};

}  // namespace kestrin
