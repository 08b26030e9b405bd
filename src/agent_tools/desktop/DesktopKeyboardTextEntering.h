#pragma once
// Enters text as a person would, through the keyboard and the clipboard, for a field that takes
// no text through its accessibility interface (a web page's field behind a browser's bridge).

#include <QString>
#include <QtGlobal>
#include <functional>
#include <stop_token>

#include "platform/accessibility/DesktopElementAction.h"
#include "support/Task.h"

namespace kestrin {

class DesktopKeyboardTextEntering {
 public:
  // The caller's read-back: completes true once the field shows the text (it waits, bounded).
  using Landed = std::function<Task<bool>()>;

  virtual ~DesktopKeyboardTextEntering() = default;
  // Brings the process's window forward and enters text at its keyboard focus (an insertion
  // replaces the field's selection, as typing does); replace first selects all of the focused
  // field's text. The clipboard gets back what it held once landed has answered: an application
  // may read the clipboard when it changes, long before it pastes, so only the text showing in the
  // field says the paste is done. A secret (a password) is offered to clipboard managers as one
  // they do not keep, and landed is asked only once the application has fetched it (its landed
  // reads the field's character count, never its text). Returns landed's answer, or false when
  // the keys could not be typed or a secret was never fetched.
  virtual Task<bool> enterText(QString text, DesktopSetTextMode mode, qint64 processID, bool secret, Landed landed,
                               std::stop_token token) = 0;
};

}  // namespace kestrin
