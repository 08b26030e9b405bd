#pragma once
// The text field that holds the keyboard focus, as dictation reads it and selects in it: the
// focused element of the active window, its text, its selection or caret, and selecting or
// replacing a stretch of its text. Positions and lengths are UTF-16 units of the field's text,
// whatever the application counts underneath. Failed calls report an AX error number (0 is
// success).

#include <QString>
#include <QtGlobal>
#include <optional>
#include <stop_token>

#include "platform/accessibility/AXErrorCode.h"
#include "platform/accessibility/DesktopTreeReader.h"
#include "support/Task.h"

namespace kestrin {

struct DesktopTextRange {
  qsizetype location = 0;
  qsizetype length = 0;
  friend bool operator==(const DesktopTextRange&, const DesktopTextRange&) = default;
};

// The focused element of the active window. element is present exactly when status is 0.
struct DesktopFocusedField {
  int status = ax_error::noValue;
  std::optional<DesktopElementRef> element;
  qint64 processID = 0;      // of the application that owns the active window
  quint32 window = 0;        // the active X window
  QString role;              // the AX role ("AXTextField"), for diagnostics
  bool hasText = false;      // offers a text to read and select in
  bool editable = false;     // its text may be changed
  bool password = false;     // a password field: its text is never read or sent anywhere
};

// What a text element holds right now.
struct DesktopFieldText {
  std::optional<QString> value;               // the whole text; nothing when it cannot be read
  std::optional<DesktopTextRange> selection;  // the first selection, or the caret as length 0
  QString selectedText;                       // the text of that selection; empty for a caret
  // Read through its children (a rich-text editor whose paragraphs are objects of their own): the
  // value holds their texts in place of their objects, while the selection counts in the field's
  // own text (an object is one character there), and the value cannot be written back whole.
  bool throughChildren = false;
};

// What a password field shows of its text without giving it away: how many characters it holds
// and where its caret or selection is, counted in characters. Nothing where it cannot be read.
struct DesktopSecretText {
  std::optional<qsizetype> length;
  std::optional<DesktopTextRange> selection;
  friend bool operator==(const DesktopSecretText&, const DesktopSecretText&) = default;
};

class DesktopTextFields {
 public:
  virtual ~DesktopTextFields() = default;

  // The focused element of the active window. With a process id, the active window must belong
  // to that process, else the status is failure. An application that shows no accessibility
  // tree (or no focused element in it) answers noValue.
  virtual Task<DesktopFocusedField> focusedField(std::optional<qint64> processID, std::stop_token token) = 0;
  // Asks the process's toolkit to expose its tree again (the bus's enabled flag, afresh) and
  // forgets what was read of it. Returns the error number of the request.
  virtual Task<int> wakeApplication(qint64 processID, std::stop_token token) = 0;
  // The element's text, selection and selected text, read afresh. A password field gives nothing.
  virtual Task<DesktopFieldText> fieldText(DesktopElementRef element, std::stop_token token) = 0;
  // Selects range in the element's text (a range of length 0 places the caret).
  virtual Task<int> selectText(DesktopElementRef element, DesktopTextRange range, std::stop_token token) = 0;
  // Replaces range of the element's text with text through its editable-text interface.
  virtual Task<int> replaceText(DesktopElementRef element, DesktopTextRange range, QString text,
                                std::stop_token token) = 0;
};

}  // namespace kestrin
