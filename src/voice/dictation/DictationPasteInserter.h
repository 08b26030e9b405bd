#pragma once
// Pastes dictated text into the focused application: the text goes on the clipboard, the target
// window is brought forward, the paste keystroke is typed, and once the target has fetched the
// text the clipboard gets back what it held before. When the focused element clearly takes no
// text, the keystroke cannot be typed or the target never fetches the text, the text stays on the
// clipboard and the outcome says so. When the clipboard itself cannot be taken, or another program
// took it over before the paste, nothing is pasted and the outcome says that instead.
//
// Text for a password field goes on the clipboard marked as a secret, which clipboard managers
// leave out of their history.
//
// On X11 a paste is lazy: the target asks the clipboard's owner for the text some time after the
// keystroke. So the previous contents are put back only after that fetch (and a short settle),
// and only while the clipboard still holds the pasted text; a fixed delay would race a slow
// target and paste the old contents into it.

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/clipboard/ClipboardAccessing.h"
#include "support/ClockHandle.h"
#include "voice/dictation/DictationTextInserting.h"

namespace kestrin {

class AtspiAccessibilityService;
class DesktopTextFields;
class X11ActiveWindow;
class X11KeyStroke;

class DictationPasteInserter final : public DictationTextInserting {
 public:
  // Brings the process's window forward; false when it has none or the activation failed.
  using ActivateProcess = std::function<bool(qint64 processID)>;
  // Types the paste keystroke for the target (nothing: whatever has the focus); false when it
  // could not be typed.
  using PostCommandV = std::function<bool(std::optional<qint64> targetProcessID)>;
  // Whether the element that has the focus now may take a paste.
  using ShouldAttemptPaste = std::function<Task<bool>()>;
  // Whether the element that has the focus now is a password field (the target's process id,
  // when one was captured).
  using IsSecretTarget = std::function<Task<bool>(std::optional<qint64> targetProcessID)>;

  struct Delays {
    // Between activating the target and typing the keystroke.
    std::chrono::milliseconds activateSettlingDelay{80};
    // Between the target's fetch of the text and putting the previous contents back: a target
    // that asks for the text a second time still gets it.
    std::chrono::milliseconds pasteSettlingDelay{150};
    // How long the target has to fetch the text after the keystroke.
    std::chrono::milliseconds fetchLimit{3000};
  };

  // pasteboard and clock outlive the inserter. Without isSecretTarget no text is a secret.
  DictationPasteInserter(ClipboardAccessing& pasteboard, ActivateProcess activateProcess, PostCommandV postCommandV,
                         ShouldAttemptPaste shouldAttemptPaste, Clock& clock, Delays delays,
                         IsSecretTarget isSecretTarget = {});
  DictationPasteInserter(ClipboardAccessing& pasteboard, ActivateProcess activateProcess, PostCommandV postCommandV,
                         ShouldAttemptPaste shouldAttemptPaste, Clock& clock);

  Task<DictationInsertionOutcome> insert(QString text, std::optional<qint64> targetProcessID,
                                         std::stop_token token) override;

  // The production closures. Each service outlives the inserter.
  // Activates the topmost window of the process (switching to its desktop when needed).
  static ActivateProcess activateWindowOf(X11ActiveWindow* windows);
  // Lets go of the modifiers the user still holds, then types Control+V, or Control+Shift+V when
  // targetIsTerminal says the target is a terminal.
  static PostCommandV typePasteChord(X11KeyStroke* keys, std::function<bool(std::optional<qint64>)> targetIsTerminal);
  // Reads the focused element's role and settable attributes over AT-SPI and applies
  // DictationPasteTargetHeuristic; an element that cannot be read is tried.
  static ShouldAttemptPaste focusedElementLooksPasteable(AtspiAccessibilityService* accessibility);
  // Reads whether the focused element of the active window is a password field; one that cannot
  // be read is not.
  static IsSecretTarget focusedFieldIsPassword(DesktopTextFields* fields);

 private:
  // leftOnClipboard while the clipboard still holds that write; clipboardUnavailable once another
  // program has set it since.
  DictationInsertionOutcome leftOnClipboard(std::uint64_t write) const;

  ClipboardAccessing& pasteboard_;
  ActivateProcess activateProcess_;
  PostCommandV postCommandV_;
  ShouldAttemptPaste shouldAttemptPaste_;
  ClockHandle clock_;
  Delays delays_;
  IsSecretTarget isSecretTarget_;
};

}  // namespace kestrin
