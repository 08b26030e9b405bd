/*
 * Carries out one dictation insert. It snapshots the clipboard, writes the text (marked secret
 * when the focus is a password field) and asks whether the focus looks pasteable. It then brings
 * the target forward, types the paste chord, waits for the target to fetch the text and puts the
 * snapshot back. Each step is an injected closure; the static factories build the X11, AT-SPI and
 * text-field versions. The write number the clipboard returns ties the steps together: it tells
 * whether the clipboard still holds this insert's text, which decides both the outcome and whether
 * to restore.
 */
#include "voice/dictation/DictationPasteInserter.h"

#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/display/X11ActiveWindow.h"
#include "platform/display/X11KeyStroke.h"
#include "support/KestrinLogging.h"
#include "support/Sleep.h"
#include "voice/dictation/DictationPasteTargetHeuristic.h"
#include "voice/dictation/DictationPasteboardSnapshot.h"

// Xlib's keysyms last: its macros clash with Qt's headers.
#include <X11/keysym.h>

namespace kestrin {

namespace {

// Formats an optional process id for the debug line, "nil" when none was captured.
QString pidText(const std::optional<qint64>& pid) { return pid ? QString::number(*pid) : QStringLiteral("nil"); }

// When the traits cannot be read, the heuristic is called with hasFocusedElement false, which
// answers yes. An empty role is passed as no role, so it counts as unknown and never matches
// either list.
Task<bool> looksPasteable(AtspiAccessibilityService* accessibility) {
  const std::optional<DesktopFocusedElementTraits> focused = co_await accessibility->focusedElementTraits({});
  if (!focused) co_return DictationPasteTargetHeuristic::shouldAttemptPaste(std::nullopt, false, false, false);
  const std::optional<QString> role = focused->role.isEmpty() ? std::nullopt : std::optional<QString>(focused->role);
  co_return DictationPasteTargetHeuristic::shouldAttemptPaste(role, focused->selectedTextSettable,
                                                              focused->valueSettable, true);
}

// Only a successful read that reports a password field counts; any other status gives false, so
// the text goes on the clipboard as plain text.
Task<bool> isPassword(DesktopTextFields* fields) {
  const DesktopFocusedField focused = co_await fields->focusedField(std::nullopt, {});
  co_return focused.status == ax_error::success && focused.password;
}

}  // namespace

// Any closure may be empty, and insert then behaves as follows: no secret check, the paste is
// always attempted, activation counts as failed, and the keystroke is not typed.
DictationPasteInserter::DictationPasteInserter(ClipboardAccessing& pasteboard, ActivateProcess activateProcess,
                                               PostCommandV postCommandV, ShouldAttemptPaste shouldAttemptPaste,
                                               Clock& clock, Delays delays, IsSecretTarget isSecretTarget)
    : pasteboard_(pasteboard),
      activateProcess_(std::move(activateProcess)),
      postCommandV_(std::move(postCommandV)),
      shouldAttemptPaste_(std::move(shouldAttemptPaste)),
      clock_(clock),
      delays_(delays),
      isSecretTarget_(std::move(isSecretTarget)) {}

// Uses the default Delays (80 ms, 150 ms, 3000 ms) and no secret check.
DictationPasteInserter::DictationPasteInserter(ClipboardAccessing& pasteboard, ActivateProcess activateProcess,
                                               PostCommandV postCommandV, ShouldAttemptPaste shouldAttemptPaste,
                                               Clock& clock)
    : DictationPasteInserter(pasteboard, std::move(activateProcess), std::move(postCommandV),
                             std::move(shouldAttemptPaste), clock, Delays{}) {}

Task<DictationInsertionOutcome> DictationPasteInserter::insert(QString text, std::optional<qint64> targetProcessID,
                                                               std::stop_token token) {
  // Must come before the write below, which replaces the contents to be restored; the default
  // token means the insert's token does not cancel this capture.
  DictationPasteboardSnapshot::Snapshot previous = co_await DictationPasteboardSnapshot::capture(&pasteboard_, {});
  // Short-circuits: without the closure nothing is awaited and the text goes on as plain text.
  const bool secret = isSecretTarget_ && co_await isSecretTarget_(targetProcessID);
  std::vector<ClipboardItem> pasted;
  pasted.push_back(secret ? secretTextClipboardItem(text) : plainTextClipboardItem(text));
  // The returned number identifies this write for the later holds and waitUntilFetched calls; 0
  // means the clipboard could not be taken.
  const std::uint64_t write = co_await pasteboard_.write(std::move(pasted));
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("systemDictation: pasteboard loaded chars=%1 targetPID=%2")
                                            .arg(text.size())
                                            .arg(pidText(targetProcessID));
  // Nothing was written, so there is nothing to paste and no old contents to put back.
  if (write == 0) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral(
        "systemDictation: clipboard could not be taken, nothing pasted");
    co_return DictationInsertionOutcome::clipboardUnavailable;
  }
  // Asked before the target is brought forward, of whatever has the focus now.
  const bool attempt = shouldAttemptPaste_ ? co_await shouldAttemptPaste_() : true;
  // A skipped paste still counts as copied only if the clipboard keeps this write, which
  // leftOnClipboard checks.
  if (!attempt) co_return leftOnClipboard(write);
  // Without a target the keystroke goes to whatever has the focus, with no activation and no
  // settling wait. A failed activation is only logged: the keystroke is still typed.
  if (targetProcessID) {
    const bool activated = activateProcess_ && activateProcess_(*targetProcessID);
    qCDebug(kestrinVoiceLog).noquote()
        << QStringLiteral("systemDictation: activate target ok=%1").arg(activated ? "true" : "false");
    co_await sleepFor(clock_, delays_.activateSettlingDelay, token);
  }
  // An empty or failing keystroke closure means the text was never pasted, so the old contents are
  // not restored.
  if (!postCommandV_ || !postCommandV_(targetProcessID)) co_return leftOnClipboard(write);
  // Waits up to fetchLimit, 3000 ms by default, for the target to request this write's data.
  const bool fetched = co_await pasteboard_.waitUntilFetched(write, delays_.fetchLimit, token);
  if (!fetched) {
    // The target never asked for the text (or someone else took the clipboard): putting the old
    // contents back now could paste them into a target that asks late.
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("systemDictation: paste not fetched");
    co_return leftOnClipboard(write);
  }
  // Example with the defaults: a fetch 400 ms after the keystroke means the old contents return
  // about 550 ms after it.
  co_await sleepFor(clock_, delays_.pasteSettlingDelay, token);
  // Whoever put something else on the clipboard meanwhile keeps it.
  if (pasteboard_.holds(write)) co_await DictationPasteboardSnapshot::restore(std::move(previous), &pasteboard_);
  // Reported as pasted whether or not the restore ran; the restore's write number is not checked.
  co_return DictationInsertionOutcome::pasted;
}

// Chooses between the two not-pasted outcomes by whether the clipboard still holds the given
// write.
DictationInsertionOutcome DictationPasteInserter::leftOnClipboard(std::uint64_t write) const {
  // The text is only "copied" while the clipboard still holds it: another program that set the
  // clipboard since has taken it away again.
  if (pasteboard_.holds(write)) {
    qCDebug(kestrinVoiceLog).noquote() << QStringLiteral("systemDictation: text left on the clipboard");
    return DictationInsertionOutcome::leftOnClipboard;
  }
  qCDebug(kestrinVoiceLog).noquote() << QStringLiteral(
      "systemDictation: another program took the clipboard, the text is neither pasted nor on it");
  return DictationInsertionOutcome::clipboardUnavailable;
}

// The closure keeps the raw X11ActiveWindow pointer, which must outlive it.
DictationPasteInserter::ActivateProcess DictationPasteInserter::activateWindowOf(X11ActiveWindow* windows) {
  return [windows](qint64 processID) {
    // Walked from the end so the topmost window of the process wins; windows without a pid or off
    // the normal layer are skipped. The first match decides: if bringing it forward fails, no
    // lower window is tried.
    const std::vector<X11ClientWindow> clients = windows->clientWindows();  // bottom to top
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
      if (it->pid && qint64(*it->pid) == processID && it->normalLayer) return windows->bringToFront(it->window);
    }
    return false;
  };
}

// The terminal test is optional; without it Control+V is always typed.
DictationPasteInserter::PostCommandV DictationPasteInserter::typePasteChord(
    X11KeyStroke* keys, std::function<bool(std::optional<qint64>)> targetIsTerminal) {
  return [keys, targetIsTerminal](std::optional<qint64> targetProcessID) {
    // With no display connection nothing is typed, so insert leaves the text on the clipboard.
    if (!keys->connected()) return false;
    // The shortcut's keys may still be down; mixed into the chord they would make another one.
    keys->releaseHeldModifiers();
    // Example: a terminal target gets Control_L and Shift_L with V; any other target gets
    // Control_L with V.
    std::vector<std::uint32_t> modifiers{XK_Control_L};
    if (targetIsTerminal && targetIsTerminal(targetProcessID)) modifiers.push_back(XK_Shift_L);
    return keys->typeChord(modifiers, XK_v);
  };
}

// The process id is ignored. insert calls this before it activates the target, so the check reads
// the focus as it stands at that moment.
DictationPasteInserter::IsSecretTarget DictationPasteInserter::focusedFieldIsPassword(DesktopTextFields* fields) {
  // Whatever has the focus now: the paste goes to the focus of the target brought forward.
  return [fields](std::optional<qint64>) { return isPassword(fields); };
}

// The accessibility service pointer is captured raw and must outlive the closure.
DictationPasteInserter::ShouldAttemptPaste DictationPasteInserter::focusedElementLooksPasteable(
    AtspiAccessibilityService* accessibility) {
  return [accessibility] { return looksPasteable(accessibility); };
}

}  // namespace kestrin
