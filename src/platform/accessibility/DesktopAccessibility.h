#pragma once
// The accessibility service as the desktop executor sees it from the main thread: applications
// are read into snapshot trees and elements are named by opaque references, never by the
// platform's own objects. Failed calls report an AX error number (0 is success).

#include <QString>
#include <optional>
#include <stop_token>

#include "platform/accessibility/DesktopElementAction.h"
#include "platform/accessibility/DesktopTextFields.h"
#include "platform/accessibility/DesktopTreeWalk.h"
#include "support/Task.h"

namespace kestrin {

struct DesktopApplicationRead {
  enum class Status { ok, appNotFound, cancelled };
  Status status = Status::ok;
  DesktopTreeWalk walk;
};

// The element that takes set_text's text for an element the agent named, and what a person could
// do with it: the element itself, or for a document the paragraph that holds the caret.
struct DesktopTextTarget {
  DesktopElementRef element = 0;
  qint64 processID = 0;    // of the application that shows it; 0 when unknown
  bool editable = false;   // its text may be changed
  bool focusable = false;  // it can take the keyboard focus
  bool focused = false;    // it holds the keyboard focus now
  bool password = false;   // a password field: its text is never read, shown or logged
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
  // The element's whole text and selection as it holds them now, read afresh; no value when it
  // has no text, cannot be read or is a password field. A rich-text editor whose paragraphs are
  // objects of their own is read through them.
  virtual Task<DesktopFieldText> text(DesktopElementRef element, std::stop_token token) = 0;
  // A password field's character count and caret or selection, read afresh; never its text.
  virtual Task<DesktopSecretText> secretText(DesktopElementRef element, std::stop_token token) = 0;
  // Selects range in the element's text (a range of length 0 places the caret).
  virtual Task<int> selectText(DesktopElementRef element, DesktopTextRange range, std::stop_token token) = 0;
  // The same in a password field, the range counted in characters as secretText counts them.
  virtual Task<int> selectSecretText(DesktopElementRef element, DesktopTextRange range, std::stop_token token) = 0;
  // Where set_text on element writes, and what kind of field that is; nothing when the element
  // cannot be read (it has gone).
  virtual Task<std::optional<DesktopTextTarget>> textTarget(DesktopElementRef element, std::stop_token token) = 0;
};

}  // namespace kestrin
