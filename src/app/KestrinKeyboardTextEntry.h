#pragma once
// set_text's way into a field that takes no text through its accessibility interface: the text
// is pasted with dictation's pieces (its clipboard snapshot and paste chord), after Control+A for
// a replacement, into the focused field of the application's window brought forward. A password
// goes on the clipboard marked as a secret and comes off it once the field shows the paste.

#include <memory>

#include "agent_tools/desktop/DesktopKeyboardTextEntering.h"
#include "platform/clipboard/ClipboardAccessing.h"

namespace kestrin {

class KestrinKeyboardTextEntry final : public DesktopKeyboardTextEntering {
 public:
  // clipboard outlives the entry.
  explicit KestrinKeyboardTextEntry(ClipboardAccessing& clipboard);
  ~KestrinKeyboardTextEntry() override;

  Task<bool> enterText(QString text, DesktopSetTextMode mode, qint64 processID, bool secret, Landed landed,
                       std::stop_token token) override;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace kestrin
